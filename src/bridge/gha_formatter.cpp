#include "bridge/gha_formatter.h"

#include <climits>

#include <re2/re2.h>

#include "common/strings.h"
#include "common/time_format.h"

namespace skerrow::bridge {

using common::log::FieldValue;
using common::log::Level;
using quern::model::StepStatus;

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

void flushInternal(protocol::TimelineRecord& record, StepStatus result) {
    switch (result) {
        case StepStatus::Success: record.Complete(protocol::kResultSucceeded); break;
        case StepStatus::Skipped: record.Complete(protocol::kResultSkipped); break;
        default: record.Complete(protocol::kResultFailed); break;
    }
}

ghaFormatter::ghaFormatter(std::shared_ptr<const protocol::AgentJobRequestMessage> rqt, joblog::JobLogger* logger,
                           common::Context ctx)
    : rqt_(std::move(rqt)), logger_(logger), ctx_(std::move(ctx)) {
    if (!rqt_) return;
    RE2::Options options;
    options.set_log_errors(false);
    for (const auto& hint : rqt_->MaskHints) {
        if (!common::EqualFold(hint.Type, "regex")) continue;
        auto pattern = std::make_unique<re2::RE2>(hint.Value, options);
        if (pattern->ok()) hintPatterns_.push_back(std::move(pattern));
    }
}

ghaFormatter::~ghaFormatter() = default;

void ghaFormatter::SetRunContext(quern::runner::RunContext* rc) {
    std::lock_guard lock(mu_);
    rc_ = rc;
    masker_.reset();
    if (rc == nullptr) return;
    std::vector<std::string> secrets;
    for (const auto& [name, value] : rc->Config->Secrets) secrets.push_back(value);
    masker_ = std::make_shared<quern::runner::valueMasker>(false, std::move(secrets));
    masker_->Watch(rc->Masks);
}

void ghaFormatter::SetContext(common::Context ctx) {
    std::lock_guard lock(mu_);
    ctx_ = std::move(ctx);
}

std::string ghaFormatter::maskHints(std::string text) const {
    for (const auto& pattern : hintPatterns_) RE2::GlobalReplace(&text, *pattern, "***");
    if (rqt_) {
        for (const auto& [name, variable] : rqt_->Variables) {
            if (variable.IsSecret && maskableSecret(variable.Value)) replaceAll(text, variable.Value, "***");
        }
    }
    return text;
}

void ghaFormatter::evaluateStep(const common::Context& ctx, protocol::TimelineRecord* record) {
    if (record == nullptr || rc_ == nullptr || !rc_->ExprEval) return;
    record->Name = rc_->ExprEval->Interpolate(ctx, record->Name);
}

void ghaFormatter::EvaluateStep(const common::Context& ctx, protocol::TimelineRecord* record) {
    std::lock_guard lock(mu_);
    evaluateStep(ctx, record);
}

void ghaFormatter::flushLocked() {
    auto* current = logger_->Current();
    if (current == nullptr) return;
    if (result_) flushInternal(*current, *result_);
    else if (!current->Result) current->Complete(protocol::kResultFailed);
    while (auto* next = logger_->MoveNextExt(true)) {
        evaluateStep(ctx_, next);
        next->Complete(protocol::kResultSkipped);
    }
}

void ghaFormatter::Flush() {
    std::lock_guard lock(mu_);
    flushLocked();
}

void ghaFormatter::switchStep(const std::string& key, const std::string& stage, const std::string& stepName) {
    if (stage == "Post") flushLocked();
    else if (result_) flushInternal(*logger_->Current(), *result_);
    result_ = StepStatus::Success;

    if (stage != "Main") {
        logger_->MoveNextExt(false);
        const auto& records = logger_->TimelineRecords.Value;
        auto record = protocol::CreateTimelineEntry(records.empty() ? "" : records.front().ID, key,
                                                    stage + " " + stepName);
        auto cursor = static_cast<std::size_t>(logger_->CurrentRecord);
        if (cursor > 0 && cursor <= records.size()) {
            auto before = static_cast<std::int64_t>(records[cursor - 1].Order) + 1;
            record.Order = static_cast<std::int32_t>(std::min<std::int64_t>(before, INT_MAX));
        }
        logger_->Insert(std::move(record))->Start();
        (void)logger_->Update();
        return;
    }
    for (auto* next = logger_->MoveNextExt(true); next != nullptr; next = logger_->MoveNextExt(true)) {
        evaluateStep(ctx_, next);
        if (next->RefName == key) break;
        next->Complete(protocol::kResultSkipped);
    }
    if (auto* current = logger_->Current()) current->Start();
    (void)logger_->Update();
}

std::string ghaFormatter::Format(const common::log::Entry& entry) {
    std::lock_guard lock(mu_);

    std::optional<StepStatus> entryResult;
    if (const auto* result = entry.Find("stepResult")) {
        if (const auto* status = result->Get<std::int64_t>(); status != nullptr && *status >= 0 && *status <= 2) {
            entryResult = static_cast<StepStatus>(*status);
        }
    }
    std::optional<std::string> key;
    std::string stage;
    if (const auto* stageText = textField(entry, "stage")) stage = *stageText;
    if (const auto* ids = entry.Find("stepID")) {
        if (const auto* list = ids->Get<FieldValue::List>(); list != nullptr && !list->empty()) {
            key = (!stage.empty() && stage != "Main") ? stage + "-" + list->front() : list->front();
        }
    }
    if (key && !main_ && logger_->Current() != nullptr) {
        main_ = true;
        logger_->Current()->Complete(protocol::kResultSucceeded);
    }
    if (const auto* stepName = textField(entry, "step"); stepName != nullptr && key) {
        if (const auto* current = logger_->Current(); current != nullptr && current->RefName != *key) {
            switchStep(*key, stage, *stepName);
        }
    }
    // An entry's result belongs to its own step, so it is taken after the
    // switch (a skipped step's only entry must not complete the step before
    // it as skipped). Results of entries without a step are the job's set-up
    // and completion phases: only the set-up result is kept, so that the
    // completion phase's success cannot complete a failed last step as
    // succeeded.
    if (entryResult && (key || !main_)) result_ = entryResult;

    auto prefix = common::FormatTimeSeven(entry.time) + " " + std::string(levelTag(entry.level));
    std::string command;
    if (const auto* text = textField(entry, "command")) command = common::ToLower(*text);
    // Bodies taken from a workflow command's text are hidden like messages:
    // the engine's secrets and masks first, then the job's hints.
    auto commandText = [&](std::string_view field) {
        const auto* text = textField(entry, field);
        std::string body = text != nullptr ? *text : std::string();
        if (masker_) body = masker_->MaskText(body);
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
