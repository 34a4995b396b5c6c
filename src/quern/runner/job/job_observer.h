// The typed events of a running job, for whoever shows its progress (the
// runner's timeline, a test): the job's start, its set-up and completion
// phases, each stage of each step as it starts and ends or is skipped, the
// workflow commands its steps print, and the job's end.
//
// Events come from the task that runs the job, in the order things happen,
// never from inside a logger: an observer may log, evaluate expressions or
// take its own locks.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "quern/model/step_result.h"
#include "quern/runner/job/job_results.h"
#include "quern/runner/step/step.h"

namespace quern::runner {

// The two stages of a job that belong to no step.
enum class JobPhase { SetUp, Complete };

// "Set up job", "Complete job".
std::string_view String(JobPhase phase);

// The scripts of the machine that run around a job: before its first step
// and after its last.
enum class JobHook { Started, Completed };

// "Set up runner", "Complete runner".
std::string_view String(JobHook hook);

// One stage of one step.
struct StepEvent {
    std::string ID;    // the step's ID
    std::string Name;  // its name, interpolated
    StepStage Stage = StepStage::Main;
};

// A workflow command a step printed, as parsed (its data unescaped).
struct CommandEvent {
    std::string StepID;
    std::string Name;
    std::map<std::string, std::string> Properties;
    std::string Data;
};

// The kinds of annotation.
enum class AnnotationLevel { Error, Warning, Notice };

// "error", "warning", "notice".
std::string_view String(AnnotationLevel level);

// A message a step attaches to the job for its reader (the error, warning
// and notice commands, a line a problem matcher matched, a failed step),
// possibly tied to a place in a file.
struct AnnotationEvent {
    std::string StepID;
    AnnotationLevel Level = AnnotationLevel::Error;
    std::string Message;
    // Any of "file" (relative to the workspace when it lies in it), "line",
    // "endLine", "col", "endColumn", "title" and "code".
    std::map<std::string, std::string> Properties;
};

// The step summary a stage wrote (GITHUB_STEP_SUMMARY), not empty, masked
// like the job's log.
struct SummaryEvent {
    std::string StepID;
    StepStage Stage = StepStage::Main;
    std::string Content;
};

// The most annotations of one level a stage of a step makes; the rest are
// counted in the log only.
inline constexpr int kMaxAnnotationsPerStage = 10;
// The largest step summary: larger ones are refused.
inline constexpr std::size_t kMaxSummaryBytes = 1024 * 1024;

// How a job ended: its result, what failed it (logged where it happened),
// and its outputs.
struct JobOutcome {
    JobStatus Result = JobStatus::Success;
    // The error that stopped the job before its end (its set-up failed, its
    // condition could not be evaluated, it could not be built); a failed step
    // ends its job the ordinary way and leaves none.
    std::optional<common::Error> RunError;
    // The error the job's stages stored: the first failure of a step.
    std::optional<common::Error> StageError;
    std::map<std::string, std::string> Outputs;

    // What failed the job: RunError, else StageError.
    std::optional<common::Error> Error() const { return RunError ? RunError : StageError; }
};

class JobObserver {
public:
    virtual ~JobObserver() = default;

    // Before anything of the job runs, even when it cannot start; name is
    // the job's name.
    virtual void JobStarted(const std::string& name) { (void)name; }
    // The set-up or completion phase ended with result (Success or Failure).
    virtual void PhaseCompleted(JobPhase phase, model::StepStatus result) { (void)phase, (void)result; }
    // A stage of a step starts to run: its condition held.
    virtual void StepStarted(const StepEvent& step) { (void)step; }
    // A started stage ended; result.Outcome is what happened, Conclusion what
    // counts (continue-on-error), Outputs what the step set.
    virtual void StepCompleted(const StepEvent& step, const model::StepResult& result) { (void)step, (void)result; }
    // A stage did not run: its condition did not hold.
    virtual void StepSkipped(const StepEvent& step) { (void)step; }
    // A step printed a workflow command.
    virtual void CommandSeen(const CommandEvent& command) { (void)command; }
    // A job hook starts to run.
    virtual void HookStarted(JobHook hook) { (void)hook; }
    // A started hook ended with result (Success or Failure).
    virtual void HookCompleted(JobHook hook, model::StepStatus result) { (void)hook, (void)result; }
    // A step made an annotation; at most kMaxAnnotationsPerStage of each
    // level come from one stage of a step.
    virtual void AnnotationAdded(const AnnotationEvent& annotation) { (void)annotation; }
    // A stage of a step wrote a summary, at most kMaxSummaryBytes long.
    virtual void SummaryWritten(const SummaryEvent& summary) { (void)summary; }
    // The job has ended; the last event.
    virtual void JobCompleted(const JobOutcome& outcome) { (void)outcome; }
};

// An observer that ignores every event.
JobObserver& NoJobObserver();

}  // namespace quern::runner
