/*
 * Moves the job's timeline records along with the engine's observer events, each handled under
 * mu_. StepCompleted, HookCompleted and the set-up PhaseCompleted only store an outcome in
 * result_. The next StepStarted or HookStarted completes the current record with it, then either
 * walks forward to the step's record, skipping those passed over, or inserts a new record for a
 * pre or post stage or a hook. The first step or hook also closes the set-up record and sets
 * main_. Annotations become issues on the current record. Summaries are uploaded after the lock is
 * released.
 */
#include "bridge/timeline_observer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

#include "common/log.h"
#include "common/strings.h"
#include "joblog/results_service.h"
#include "quern/runner/step/step_executor.h"

namespace skerrow::bridge {

namespace {

// How long the upload of one step summary may take.
constexpr auto kSummaryUploadTimeout = std::chrono::seconds(60);

}  // namespace

using quern::model::StepStatus;
using quern::runner::StepStage;

void flushInternal(protocol::TimelineRecord& record, StepStatus result) {
    switch (result) {
    case StepStatus::Success: record.Complete(protocol::kResultSucceeded); break;
    case StepStatus::Skipped: record.Complete(protocol::kResultSkipped); break;
    // Every status other than Success and Skipped completes the record as failed.
    default: record.Complete(protocol::kResultFailed); break;
    }
}

protocol::Issue AnnotationIssue(const quern::runner::AnnotationEvent& annotation, const JobMasker& masker,
                                std::int32_t stepNumber) {
    auto cut = [&masker](const std::string& text) {
        auto masked = masker.Mask(text);
        // Masking comes before cutting, so the cut never splits a secret into a half that no
        // longer matches. Longer text is cut at a line break point below kMaxIssueMessage - 3,
        // leaving room for the three dots.
        if (masked.size() <= kMaxIssueMessage) return masked;
        masked.resize(common::LineBreakPoint(masked, kMaxIssueMessage - 3));
        return masked + "...";
    };
    protocol::Issue issue;
    issue.Type = std::string(String(annotation.Level));
    issue.Category = "General";
    issue.Message = cut(annotation.Message);
    for (const auto& [key, value] : annotation.Properties) issue.Data[key] = cut(value);
    // A step number of 0 or less adds no stepNumber entry.
    if (stepNumber > 0) issue.Data["stepNumber"] = std::to_string(stepNumber);
    return issue;
}

void TimelineObserver::SetJob(quern::runner::PreparedJob* job, std::set<std::string> resolved) {
    std::lock_guard lock(mu_);
    // A later call replaces both the job and the set of resolved names.
    job_ = job;
    resolved_ = std::move(resolved);
}

void TimelineObserver::interpolateName(protocol::TimelineRecord& record) {
    // A name is interpolated once: the text an expression gave is shown as
    // it is.
    if (job_ != nullptr && !resolved_.contains(record.RefName)) record.Name = job_->InterpolateName(record.Name);
    // Masking applies to every name, including resolved ones that skipped interpolation.
    record.Name = masker_->Mask(record.Name);
}

void TimelineObserver::PhaseCompleted(quern::runner::JobPhase phase, StepStatus result) {
    std::lock_guard lock(mu_);
    // The set-up phase's result stays with the set-up record until a step
    // starts; the completion phase's says nothing of any record.
    if (phase == quern::runner::JobPhase::SetUp && !main_) result_ = result;
}

void TimelineObserver::StepStarted(const quern::runner::StepEvent& step) {
    std::lock_guard lock(mu_);
    // A main stage is keyed by the step ID alone. A pre or post stage is keyed by its stage's
    // text, a dash and the ID, which matches the key insertRecord gives its record.
    auto key = step.Stage == StepStage::Main ? step.ID : std::string(String(step.Stage)) + "-" + step.ID;
    // Runs once: main_ stops the set-up record from being closed again by later events.
    if (!main_ && logger_->Current() != nullptr) {
        main_ = true;
        logger_->Current()->Complete(protocol::kResultSucceeded);
    }
    // Nothing switches without a current record, or when the stage's record is already current.
    if (const auto* current = logger_->Current(); current != nullptr && current->RefName != key) {
        switchStep(key, step.Stage, step.Name);
    }
}

void TimelineObserver::HookStarted(quern::runner::JobHook hook) {
    std::lock_guard lock(mu_);
    if (!main_ && logger_->Current() != nullptr) {
        main_ = true;
        logger_->Current()->Complete(protocol::kResultSucceeded);
    }
    // The completed hook comes after every step: those that never ran are
    // skipped first.
    if (hook == quern::runner::JobHook::Completed) flushLocked();
    else if (result_ && logger_->Current() != nullptr) flushInternal(*logger_->Current(), *result_);
    // The new record counts as succeeded unless HookCompleted reports something else.
    result_ = StepStatus::Success;
    insertRecord(hook == quern::runner::JobHook::Started ? "__job_started_hook" : "__job_completed_hook",
                 std::string(String(hook)));
}

void TimelineObserver::HookCompleted(quern::runner::JobHook, StepStatus result) {
    std::lock_guard lock(mu_);
    result_ = result;
}

void TimelineObserver::StepCompleted(const quern::runner::StepEvent&, const quern::model::StepResult& result) {
    std::lock_guard lock(mu_);
    // Held until the next stage or hook switches records, or until Flush.
    result_ = result.Outcome;
}

void TimelineObserver::AnnotationAdded(const quern::runner::AnnotationEvent& annotation) {
    std::lock_guard lock(mu_);
    auto* record = logger_->Current();
    // With no current record, the annotation is dropped.
    if (record == nullptr) return;
    // The record's Order is used as the step number.
    auto issue = AnnotationIssue(annotation, *masker_, record->Order);
    switch (annotation.Level) {
    case quern::runner::AnnotationLevel::Error: ++record->ErrorCount; break;
    case quern::runner::AnnotationLevel::Warning: ++record->WarningCount; break;
    case quern::runner::AnnotationLevel::Notice: ++record->NoticeCount; break;
    }
    record->Issues.push_back(std::move(issue));
}

void TimelineObserver::SummaryWritten(const quern::runner::SummaryEvent& summary) {
    std::string stepID;
    {
        std::lock_guard lock(mu_);
        const auto* record = logger_->Current();
        // The checks and the step ID are taken under the lock. The upload runs after it is
        // released, so other events are not held up by a slow upload.
        if (record == nullptr || !logger_->ResultsConnection || !logger_->JobRequest) return;
        stepID = record->ID;
    }
    const auto& message = *logger_->JobRequest;
    // The upload gets at most 60 seconds, and the context is cancelled as soon as it returns.
    auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), kSummaryUploadTimeout);
    auto uploaded = joblog::UploadStepSummaryAsync(*logger_->ResultsConnection, ctx,
                                                   message.Plan ? message.Plan->PlanID : "", message.JobID, stepID,
                                                   masker_->Mask(summary.Content));
    cancel();
    // A failed upload is only logged as a warning; the timeline and the job go on.
    if (!uploaded) common::log::Default().Warnf("Failed to upload the step summary: {}", uploaded.error());
}

void TimelineObserver::flushLocked() {
    auto* current = logger_->Current();
    if (current == nullptr) return;
    // The held result wins. Without one, a record that already has a result keeps it, and any
    // other record is failed.
    if (result_) flushInternal(*current, *result_);
    else if (!current->Result) current->Complete(protocol::kResultFailed);
    // Every record still ahead gets its name interpolated, then is completed as skipped.
    while (auto* next = logger_->MoveNextExt(true)) {
        interpolateName(*next);
        next->Complete(protocol::kResultSkipped);
    }
}

void TimelineObserver::Flush() {
    std::lock_guard lock(mu_);
    flushLocked();
}

void TimelineObserver::insertRecord(const std::string& key, const std::string& name) {
    logger_->MoveNextExt(false);
    const auto& records = logger_->TimelineRecords.Value;
    // The new record's parent is the first record's ID, or empty when the timeline has none.
    auto record = protocol::CreateTimelineEntry(records.empty() ? "" : records.front().ID, key, name);
    auto cursor = static_cast<std::size_t>(logger_->CurrentRecord);
    // The order is the previous record's order plus one, computed in 64 bits and clamped. For
    // example, 7 gives 8, and INT_MAX stays INT_MAX. A cursor of 0, or one past the list, keeps
    // the order CreateTimelineEntry set.
    if (cursor > 0 && cursor <= records.size()) {
        auto before = static_cast<std::int64_t>(records[cursor - 1].Order) + 1;
        record.Order = static_cast<std::int32_t>(std::min<std::int64_t>(before, INT_MAX));
    }
    logger_->Insert(std::move(record))->Start();
    logger_->QueueUpdate();
}

void TimelineObserver::switchStep(const std::string& key, StepStage stage, const std::string& stepName) {
    // A post stage completes the current record and skips every record still ahead before its own
    // record is inserted.
    if (stage == StepStage::Post) flushLocked();
    else if (result_) flushInternal(*logger_->Current(), *result_);
    // The next record counts as succeeded until StepCompleted reports its outcome.
    result_ = StepStatus::Success;

    if (stage != StepStage::Main) {
        insertRecord(key, masker_->Mask(std::string(String(stage)) + " " + stepName));
        return;
    }
    // Walks forward to the record with this key, completing every record passed as skipped. The
    // matched record takes the event's name, masked but not interpolated. If no record has the
    // key, all records ahead are skipped.
    for (auto* next = logger_->MoveNextExt(true); next != nullptr; next = logger_->MoveNextExt(true)) {
        if (next->RefName == key) {
            next->Name = masker_->Mask(stepName);
            break;
        }
        interpolateName(*next);
        next->Complete(protocol::kResultSkipped);
    }
    // Starts the matched record, if any, then queues the timeline update.
    if (auto* current = logger_->Current()) current->Start();
    logger_->QueueUpdate();
}

}  // namespace skerrow::bridge
