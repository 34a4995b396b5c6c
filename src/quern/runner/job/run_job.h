// The engine's front door: one job of a workflow, run on this machine with
// its matrix combination, reporting its progress to an observer. The runner's
// bridge, `quern run` and the engine tests all run jobs through here.
//
//     JobSpec spec;
//     spec.Workflow = workflow;
//     spec.JobID = "build";
//     spec.Config = config;
//     auto outcome = RunJob(spec, observer, ctx);
//
// ctx carries what the job logs through (core::WithLogger, a
// JobLoggerFactory); a job without either logs to the console.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "quern/expr/value.h"
#include "quern/model/matrix_value.h"
#include "quern/model/workflow.h"
#include "quern/runner/job/config.h"
#include "quern/runner/job/job_observer.h"
#include "quern/runner/job/job_results.h"
#include "quern/runner/job/workflow_call.h"
#include "quern/runner/log/masks.h"

namespace quern::runner {

struct RunContext;

struct JobSpec {
    std::shared_ptr<const model::Workflow> Workflow;
    std::string JobID;
    model::MatrixCombination Matrix;  // this run's combination; empty without a matrix
    // The combination's place among the job's combinations, from 0, and
    // their number (strategy.job-index, strategy.job-total).
    int MatrixIndex = 0;
    int MatrixTotal = 1;
    std::shared_ptr<runner::Config> Config;
    std::string EventJSON;  // the event payload
    // The job environment as the caller has built it; without one it comes
    // from the workflow's and the job's env and Config.Env.
    std::optional<std::map<std::string, std::string>> Env;
    expr::Object ContextData;  // context values of the caller; its "github" overrides the engine's
    std::string Name;          // the job's name in the log; empty: its name: interpolated
    std::string GithubJob;     // github.job when the caller knows it
    // The values the add-mask command hides; a caller that formats the log
    // itself watches the same list. Empty: a list of the job's own.
    MaskListPtr Masks;
    // The results of the workflow run's jobs, read by needs and written
    // with this job's. Empty: the job's own.
    std::shared_ptr<JobResults> Results;
    // When it ends the job is asked to stop: running steps are cancelled
    // unless their condition still holds, later ones run only on always().
    std::optional<common::Context> Cancellation;
    // For a job of a called workflow: what the calling job hands it.
    std::shared_ptr<const WorkflowCall> Call;
    // The label of the job's log lines: the prefix, then its name, padded
    // with blanks to the width.
    std::string LabelPrefix;
    std::size_t LabelWidth = 0;
};

// A job made ready to run: its run context, its name and its evaluator.
class PreparedJob {
public:
    // A job the workflow does not have fails when it runs.
    PreparedJob(const JobSpec& spec, const common::Context& ctx);
    ~PreparedJob();
    PreparedJob(const PreparedJob&) = delete;
    PreparedJob& operator=(const PreparedJob&) = delete;

    // The job's name: the spec's, else the job's name: interpolated.
    const std::string& Name() const;
    // A display name with its expressions evaluated against the job's
    // contexts as they are now (a step name after the steps before it have
    // run); see RunContext::InterpolateName for names that fail.
    std::string InterpolateName(std::string_view name);
    // Runs the job once; observer hears of its progress, JobCompleted last.
    JobOutcome Run(JobObserver& observer);
    // Whether the job's continue-on-error holds, evaluated with the job's
    // contexts (its matrix cell's included): a failure of such a job does
    // not fail the workflow run. An expression that cannot be evaluated is
    // logged and does not hold.
    bool ContinueOnError();
    // The engine's state of the job (its environment, its steps' results),
    // for the engine's own tests.
    RunContext& Context();

private:
    std::unique_ptr<RunContext> rc_;
    common::Context ctx_ = common::Context::Background();  // the job's, with its logger and error holder
};

// PreparedJob and its Run in one.
JobOutcome RunJob(const JobSpec& spec, JobObserver& observer, const common::Context& ctx);

}  // namespace quern::runner
