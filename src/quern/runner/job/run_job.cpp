/*
 * Turns a JobSpec into a ready RunContext and logging context, then runs the job and gathers its
 * outcome. The constructor fills the run context from the spec and names the job under a logger
 * labelled with its ID. It then builds the job's final context, with a logger labelled by that
 * name and an error holder. Run builds the executor, runs it under that context, and merges the
 * stage error, the run error and the recorded result into the outcome the observer receives;
 * RunJob does both in one call.
 */
#include "quern/runner/job/run_job.h"

#include "common/strings.h"
#include "quern/core/call_context.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/log/job_logger.h"

namespace quern::runner {

PreparedJob::PreparedJob(const JobSpec& spec, const common::Context& ctx) : rc_(std::make_unique<RunContext>()) {
    auto& rc = *rc_;
    // Config falls back to a fresh default; Masks and Results keep the run context's own unless
    // the spec supplies them.
    rc.Config = spec.Config ? spec.Config : std::make_shared<runner::Config>();
    rc.Run = {spec.Workflow, spec.JobID};
    rc.Matrix = spec.Matrix;
    rc.MatrixIndex = spec.MatrixIndex;
    rc.MatrixTotal = spec.MatrixTotal;
    rc.EventJSON = spec.EventJSON;
    if (spec.Env) rc.Environment.Replace(spec.Env);
    rc.ContextData = spec.ContextData;
    rc.JobName = spec.GithubJob;
    if (spec.Masks) rc.Masks = spec.Masks;
    if (spec.Results) rc.Results = spec.Results;
    if (spec.Call) {
        rc.Call = spec.Call;
        rc.caller = spec.Call->Caller;
        // What the caller hands over as secrets is kept from the log.
        for (const auto& [name, value] : spec.Call->Secrets) rc.AddMask(value);
    }

    auto base = spec.Cancellation ? core::WithJobCancelContext(ctx, *spec.Cancellation) : ctx;
    // The name comes from an evaluator whose github context asks git, which
    // may have something to say: under the job's ID.
    auto naming = WithJobLogger(base, spec.JobID, fmt::format("{:<{}}", spec.LabelPrefix + spec.JobID, spec.LabelWidth),
                                *rc.Config, rc.Masks, rc.Matrix);
    // The evaluator must exist before the name is interpolated, and it is built under the naming
    // context so anything it logs carries the job ID.
    rc.ExprEval = rc.NewExpressionEvaluator(naming);
    rc.Name = spec.Name;
    if (rc.Name.empty()) {
        const auto* job = rc.Job();
        rc.Name = job != nullptr ? rc.InterpolateName(naming, job->Name) : spec.JobID;
    }
    auto label = fmt::format("{:<{}}", spec.LabelPrefix + rc.Name, spec.LabelWidth);
    ctx_ = core::WithJobErrorContainer(WithJobLogger(base, spec.JobID, label, *rc.Config, rc.Masks, rc.Matrix));
}

PreparedJob::~PreparedJob() = default;

const std::string& PreparedJob::Name() const { return rc_->Name; }

RunContext& PreparedJob::Context() { return *rc_; }

std::string PreparedJob::InterpolateName(std::string_view name) { return rc_->InterpolateName(ctx_, name); }

JobOutcome PreparedJob::Run(JobObserver& observer) {
    auto& rc = *rc_;
    // The observer is set for this run only and reset to NoJobObserver before returning.
    rc.Observer = &observer;
    observer.JobStarted(rc.Name);
    auto executor = rc.Executor();
    common::Status status = executor ? (*executor)(ctx_) : common::Fail(executor.error());

    JobOutcome outcome;
    outcome.StageError = core::JobError(ctx_);
    if (!status) {
        // The errors of the job's stages were logged as they happened.
        if (!outcome.StageError) core::Logger(ctx_).Errorf("{}", status.error());
        outcome.RunError = status.error();
    }
    // The recorded result comes first; any stage or run error then forces Failure over it.
    if (auto result = rc.Results->Get(rc.Run.JobID)) outcome.Result = result->Status;
    if (outcome.Error()) outcome.Result = JobStatus::Failure;
    outcome.Outputs = rc.Outputs;
    observer.JobCompleted(outcome);
    rc.Observer = &NoJobObserver();
    return outcome;
}

bool PreparedJob::ContinueOnError() {
    const auto* job = rc_->Job();
    if (job == nullptr || common::TrimSpace(job->RawContinueOnError).empty()) return false;
    // Unlike if:, no implicit status check is added.
    auto holds = EvalBool(ctx_, rc_->jobEvaluator(ctx_), job->RawContinueOnError, DefaultStatusCheck::None);
    if (!holds) {
        core::Logger(ctx_).Errorf("  ❌  Error in continue-on-error-expression: \"continue-on-error: {}\" ({})",
                                  job->RawContinueOnError, holds.error());
        return false;
    }
    return *holds;
}

JobOutcome RunJob(const JobSpec& spec, JobObserver& observer, const common::Context& ctx) {
    // The temporary PreparedJob is destroyed once Run returns; the outcome is returned by value.
    return PreparedJob(spec, ctx).Run(observer);
}

}  // namespace quern::runner
