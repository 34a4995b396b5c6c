#include "bridge/gha_formatter.h"

#include <re2/re2.h>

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

// Secret values that are also ordinary words of a log ("true", "0") are not
// hidden: they would hide half the log and reveal nothing.
bool maskableSecret(std::string_view value) {
    if (value.empty()) return false;
    for (std::string_view plain : {"true", "false", "0", "1"}) {
        if (common::EqualFold(value, plain)) return false;
    }
    return true;
}

void replaceAll(std::string& text, std::string_view value, std::string_view with) {
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + with.size())) {
        text.replace(at, value.size(), with);
    }
}

std::string_view trimLineEnds(std::string_view text) {
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

}  // namespace

GhaFormatter::GhaFormatter(std::shared_ptr<const protocol::AgentJobRequestMessage> rqt) : rqt_(std::move(rqt)) {
    if (!rqt_) return;
    RE2::Options options;
    options.set_log_errors(false);
    for (const auto& hint : rqt_->MaskHints) {
        if (!common::EqualFold(hint.Type, "regex")) continue;
        auto pattern = std::make_unique<re2::RE2>(hint.Value, options);
        if (pattern->ok()) hintPatterns_.push_back(std::move(pattern));
    }
}

GhaFormatter::~GhaFormatter() = default;

void GhaFormatter::SetMasks(const std::map<std::string, std::string>& secrets, quern::runner::MaskListPtr masks) {
    std::vector<std::string> values;
    for (const auto& [name, value] : secrets) values.push_back(value);
    auto masker = std::make_shared<quern::runner::ValueMasker>(false, std::move(values));
    masker->Watch(std::move(masks));
    std::lock_guard lock(mu_);
    masker_ = std::move(masker);
}

std::string GhaFormatter::maskHints(std::string text) const {
    for (const auto& pattern : hintPatterns_) RE2::GlobalReplace(&text, *pattern, "***");
    if (rqt_) {
        for (const auto& [name, variable] : rqt_->Variables) {
            if (variable.IsSecret && maskableSecret(variable.Value)) replaceAll(text, variable.Value, "***");
        }
    }
    return text;
}

std::string GhaFormatter::Format(const common::log::Entry& entry) {
    std::shared_ptr<const quern::runner::ValueMasker> masker;
    {
        std::lock_guard lock(mu_);
        masker = masker_;
    }

    auto prefix = common::FormatTimeSeven(entry.time) + " " + std::string(levelTag(entry.level));
    std::string command;
    if (const auto* text = textField(entry, "command")) command = common::ToLower(*text);
    // Bodies taken from a workflow command's text are hidden like messages:
    // the engine's secrets and masks first, then the job's hints.
    auto commandText = [&](std::string_view field) {
        const auto* text = textField(entry, field);
        std::string body = text != nullptr ? *text : std::string();
        if (masker) body = masker->MaskText(body);
        return maskHints(std::move(body));
    };
    std::string body;
    if (command == "debug" || command == "error" || command == "warning") body = commandText("arg");
    else if (command == "group") body = "##[group]" + commandText("arg");
    else if (command == "endgroup") body = "##[endgroup]" + commandText("arg");
    else if (command == "ignored") body = commandText("raw");
    else body = maskHints(entry.message);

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
