#include "bridge/timeline_observer.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "quern/runner/step/step_executor.h"

namespace skerrow::bridge {

using quern::model::StepStatus;
using quern::runner::StepStage;

void flushInternal(protocol::TimelineRecord& record, StepStatus result) {
    switch (result) {
    case StepStatus::Success: record.Complete(protocol::kResultSucceeded); break;
    case StepStatus::Skipped: record.Complete(protocol::kResultSkipped); break;
    default: record.Complete(protocol::kResultFailed); break;
    }
}

void TimelineObserver::SetJob(quern::runner::PreparedJob* job, std::set<std::string> resolved) {
    std::lock_guard lock(mu_);
    job_ = job;
    resolved_ = std::move(resolved);
}

void TimelineObserver::interpolateName(protocol::TimelineRecord& record) {
    // A name is interpolated once: the text an expression gave is shown as
    // it is.
    if (job_ != nullptr && !resolved_.contains(record.RefName)) record.Name = job_->InterpolateName(record.Name);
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
    auto key = step.Stage == StepStage::Main ? step.ID : std::string(String(step.Stage)) + "-" + step.ID;
    if (!main_ && logger_->Current() != nullptr) {
        main_ = true;
        logger_->Current()->Complete(protocol::kResultSucceeded);
    }
    if (const auto* current = logger_->Current(); current != nullptr && current->RefName != key) {
        switchStep(key, step.Stage, step.Name);
    }
}

void TimelineObserver::StepCompleted(const quern::runner::StepEvent&, const quern::model::StepResult& result) {
    std::lock_guard lock(mu_);
    result_ = result.Outcome;
}

void TimelineObserver::flushLocked() {
    auto* current = logger_->Current();
    if (current == nullptr) return;
    if (result_) flushInternal(*current, *result_);
    else if (!current->Result) current->Complete(protocol::kResultFailed);
    while (auto* next = logger_->MoveNextExt(true)) {
        interpolateName(*next);
        next->Complete(protocol::kResultSkipped);
    }
}

void TimelineObserver::Flush() {
    std::lock_guard lock(mu_);
    flushLocked();
}

void TimelineObserver::switchStep(const std::string& key, StepStage stage, const std::string& stepName) {
    if (stage == StepStage::Post) flushLocked();
    else if (result_) flushInternal(*logger_->Current(), *result_);
    result_ = StepStatus::Success;

    if (stage != StepStage::Main) {
        logger_->MoveNextExt(false);
        const auto& records = logger_->TimelineRecords.Value;
        auto record = protocol::CreateTimelineEntry(records.empty() ? "" : records.front().ID, key,
                                                    masker_->Mask(std::string(String(stage)) + " " + stepName));
        auto cursor = static_cast<std::size_t>(logger_->CurrentRecord);
        if (cursor > 0 && cursor <= records.size()) {
            auto before = static_cast<std::int64_t>(records[cursor - 1].Order) + 1;
            record.Order = static_cast<std::int32_t>(std::min<std::int64_t>(before, INT_MAX));
        }
        logger_->Insert(std::move(record))->Start();
        logger_->QueueUpdate();
        return;
    }
    for (auto* next = logger_->MoveNextExt(true); next != nullptr; next = logger_->MoveNextExt(true)) {
        if (next->RefName == key) {
            next->Name = masker_->Mask(stepName);
            break;
        }
        interpolateName(*next);
        next->Complete(protocol::kResultSkipped);
    }
    if (auto* current = logger_->Current()) current->Start();
    logger_->QueueUpdate();
}

}  // namespace skerrow::bridge
