#include "bridge/gha_formatter.h"

#include "common/strings.h"
#include "common/time_format.h"

namespace skerrow::bridge {

using common::log::Level;

namespace {

std::string_view levelTag(Level level) {
    switch (level) {
    case Level::Panic: return "##[panic]";
    case Level::Fatal: return "##[fatal]";
    case Level::Error: return "##[error]";
    case Level::Warn: return "##[warn]";
    case Level::Info: return "";
    default: return "##[debug]";
    }
}

const std::string* textField(const common::log::Entry& entry, std::string_view key) {
    const auto* value = entry.Find(key);
    return value != nullptr ? value->Get<std::string>() : nullptr;
}

std::string_view trimLineEnds(std::string_view text) {
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string GhaFormatter::Format(const common::log::Entry& entry) {
    auto prefix = common::FormatTimeSeven(entry.time) + " " + std::string(levelTag(entry.level));
    std::string command;
    if (const auto* text = textField(entry, "command")) command = common::ToLower(*text);
    // Bodies taken from a workflow command's text are hidden like messages.
    auto commandText = [&](std::string_view field) {
        const auto* text = textField(entry, field);
        return masker_->Mask(text != nullptr ? *text : std::string());
    };
    std::string body;
    if (command == "debug" || command == "error" || command == "warning") body = commandText("arg");
    else if (command == "notice") body = "##[notice]" + commandText("arg");
    else if (command == "group") body = "##[group]" + commandText("arg");
    else if (command == "endgroup") body = "##[endgroup]" + commandText("arg");
    else if (command == "ignored") body = commandText("raw");
    else body = masker_->Mask(entry.message);

    std::string out = prefix;
    auto trimmed = trimLineEnds(body);
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        char c = trimmed[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
            out += '\n';
            out += prefix;
        } else {
            out += c;
        }
    }
    out += '\n';
    return out;
}

std::shared_ptr<common::log::Logger> JobLoggerFactory::WithJobLogger() {
    return common::log::Logger::New(Logger->GetOutput(), Logger->GetLevel(), Logger->GetFormatter());
}

}  // namespace skerrow::bridge
