// The job's timeline moved along by the engine's job events: when a step's
// stage starts, the record of the stage before it is completed with the
// result that stage came to and the stage's own record started (pre and post
// stages, and the job hooks, get records of their own, inserted where they
// occur); records of steps that never ran are completed "Skipped" as the
// timeline passes them.
// Record names are interpolated with the job's contexts when the timeline
// reaches them (a started stage's name is the one its event brings) and
// masked with the job's masker. Annotations become issues of the current
// record, masked, and ride on its next update; step summaries go to the
// results service when the job has one.
//
// Events and Flush are serialised by the observer's own lock; nothing here
// runs inside a logger.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "bridge/job_masker.h"
#include "joblog/job_logger.h"
#include "protocol/timeline_record.h"
#include "quern/model/step_result.h"
#include "quern/runner/job/job_observer.h"
#include "quern/runner/job/run_job.h"

namespace skerrow::bridge {

class TimelineObserver : public quern::runner::JobObserver {
public:
    // logger's cursor stands on the set-up record, the step records after it.
    TimelineObserver(joblog::JobLogger* logger, std::shared_ptr<const JobMasker> masker)
        : logger_(logger), masker_(std::move(masker)) {}

    // The job whose contexts interpolate record names; without one, names
    // stay as they are. The names of the records named in resolved were
    // resolved before the run and are not interpolated again. job must
    // outlive the observer's use.
    void SetJob(quern::runner::PreparedJob* job, std::set<std::string> resolved = {});

    void PhaseCompleted(quern::runner::JobPhase phase, quern::model::StepStatus result) override;
    void StepStarted(const quern::runner::StepEvent& step) override;
    void StepCompleted(const quern::runner::StepEvent& step, const quern::model::StepResult& result) override;
    void HookStarted(quern::runner::JobHook hook) override;
    void HookCompleted(quern::runner::JobHook hook, quern::model::StepStatus result) override;
    void AnnotationAdded(const quern::runner::AnnotationEvent& annotation) override;
    void SummaryWritten(const quern::runner::SummaryEvent& summary) override;

    // Completes the current record (with the held result, else "Failed" when
    // it has none yet) and every later record "Skipped".
    void Flush();

private:
    void flushLocked();
    // Inserts a started record after the current one, and sends the timeline.
    void insertRecord(const std::string& key, const std::string& name);
    void switchStep(const std::string& key, quern::runner::StepStage stage, const std::string& stepName);
    void interpolateName(protocol::TimelineRecord& record);

    joblog::JobLogger* logger_;
    const std::shared_ptr<const JobMasker> masker_;
    std::mutex mu_;
    quern::runner::PreparedJob* job_ = nullptr;       // guarded by mu_
    std::set<std::string> resolved_;                  // guarded by mu_; RefNames
    bool main_ = false;                               // guarded by mu_; a step has started
    std::optional<quern::model::StepStatus> result_;  // guarded by mu_; of the current record
};

// The longest annotation message (and title) an issue carries, in bytes.
inline constexpr std::size_t kMaxIssueMessage = 4096;

// The issue of an annotation, its texts masked with masker and cut to
// kMaxIssueMessage; stepNumber is the step record's order (0 for none).
protocol::Issue AnnotationIssue(const quern::runner::AnnotationEvent& annotation, const JobMasker& masker,
                                std::int32_t stepNumber);

// Completes the record from a step result: "Succeeded", "Skipped", else
// "Failed".
void flushInternal(protocol::TimelineRecord& record, quern::model::StepStatus result);

}  // namespace skerrow::bridge
