#include "bridge/gha_formatter.h"

#include <algorithm>

#include "common/strings.h"
#include "common/time_format.h"
#include "quern/runner/log/raw_output.h"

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

// The position of the first carriage return or line feed of the text, or
// npos. A plain scan: the lines are short, and find_first_of searches its
// set of two once per byte.
std::size_t findLineBreak(std::string_view text) {
    auto found = std::ranges::find_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// Appends the body as log lines: its line ends trimmed, each of its lines
// (a carriage return breaks one too) after the prefix.
void appendLines(std::string& out, std::string_view prefix, std::string_view body) {
    auto trimmed = trimLineEnds(body);
    out += prefix;
    for (auto end = findLineBreak(trimmed); end != std::string_view::npos; end = findLineBreak(trimmed)) {
        out += trimmed.substr(0, end);
        bool crlf = trimmed[end] == '\r' && end + 1 < trimmed.size() && trimmed[end + 1] == '\n';
        trimmed.remove_prefix(end + (crlf ? 2 : 1));
        out += '\n';
        out += prefix;
    }
    out += trimmed;
    out += '\n';
}

}  // namespace

std::string GhaFormatter::Format(const common::log::Entry& entry) {
    auto prefix = common::FormatTimeSeven(entry.time) + " " + std::string(levelTag(entry.level));
    std::string out;
    if (quern::runner::IsRawOutput(entry)) {
        // A batch of a step's output: each line as if it came alone.
        // Room for every line's prefix: the text grows once.
        auto lines = static_cast<std::size_t>(std::ranges::count(entry.message, '\n')) + 1;
        out.reserve(entry.message.size() + lines * prefix.size());
        masker_->ForEachMaskedLine(entry.message, [&](std::string_view line) { appendLines(out, prefix, line); });
        return out;
    }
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
    appendLines(out, prefix, body);
    return out;
}

std::shared_ptr<common::log::Logger> JobLoggerFactory::WithJobLogger() {
    return common::log::Logger::New(Logger->GetOutput(), Logger->GetLevel(), Logger->GetFormatter());
}

}  // namespace skerrow::bridge
