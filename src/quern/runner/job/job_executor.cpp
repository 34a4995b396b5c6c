/*
 * Builds one executor for a job. It asks the factory for one step object per record, wraps each
 * stage in useStepLogger, and chains the stages with Then and Finally. With that chaining, a
 * failed set-up stops everything, while after set-up the post stages, the completed hook and
 * complete job still run. recordError stores failures as the job error on the context. Main stages
 * record their failure but return success, so the pipeline moves on to the next main stage. The
 * last handler reads the stored error to set the job's result, and it owns the step objects that
 * the stage lambdas point to.
 */
#include "quern/runner/job/job_executor.h"

#include <chrono>
#include <vector>

#include "quern/core/call_context.h"
#include "quern/runner/commands/line_writer.h"
#include "quern/runner/job/job_hooks.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/job/step_context_name.h"
#include "quern/runner/log/job_logger.h"
#include "quern/runner/step/step_executor.h"

namespace quern::runner {

using common::Context;
using common::Error;
using common::Fail;
using common::Status;
using core::Executor;

namespace {

// These are the bounds for post stages run after a cancellation and for container removal.
// kRemovalTimeoutText is the removal bound as printed and has to agree with kRemovalTimeout.
constexpr auto kPostTimeout = std::chrono::minutes(5);
constexpr auto kRemovalTimeout = std::chrono::seconds(60);
constexpr const char* kRemovalTimeoutText = "1m0s";

common::log::FieldValue stepResultField(model::StepStatus status) { return static_cast<std::int64_t>(status); }

// A context that carries only ctx's logger, with its own deadline.
std::pair<Context, common::CancelFunc> freshContext(const Context& ctx, std::chrono::steady_clock::duration timeout) {
    // The context is built on Background, so the parent's cancellation or deadline does not reach
    // it; only the logger is carried over.
    return Context::WithTimeout(core::WithLogger(Context::Background(), core::Logger(ctx)), timeout);
}

// A stage's error, logged and stored as the job's error; success passes.
// Returns status unchanged, so that it serves as a ThenError handler.
Status recordError(const Context& ctx, const Status& status) {
    // A successful status is not stored and clears nothing.
    if (status) return {};
    core::Logger(ctx).Errorf("{}", status.error());
    core::SetJobError(ctx, status.error());
    return status;
}

// A context whose logger carries the fields of a job-level stage.
Context jobStageContext(const Context& ctx, const char* name, const char* id) {
    return core::WithLogger(ctx, core::Logger(ctx).WithFields({{"step", name},
                                                               {"stepid", common::log::FieldValue::List{id}}}));
}

Executor setUpJob(JobInfo& info, RunContext& rc) {
    return [&info, &rc](const Context& parent) -> Status {
        auto ctx = jobStageContext(parent, "Set up job", "--setup-job");
        auto logger = core::Logger(ctx);
        logger.Info("⭐ Run Set up job");
        // The node tool is initialized only after the container has started. A failure of either
        // one fails the phase and is stored as the job error.
        auto status = info.startContainer().Then(rc.InitializeNodeTool())(ctx);
        if (status) {
            logger.WithField("stepResult", stepResultField(model::StepStatus::Success))
                .Info("  ✅  Success - Set up job");
            rc.Observer->PhaseCompleted(JobPhase::SetUp, model::StepStatus::Success);
            return {};
        }
        (void)recordError(ctx, status);
        logger.WithField("stepResult", stepResultField(model::StepStatus::Failure)).Info("  ❌  Failure - Set up job");
        rc.Observer->PhaseCompleted(JobPhase::SetUp, model::StepStatus::Failure);
        return status;
    };
}

Executor completeJob(JobInfo& info, RunContext& rc) {
    return [&info, &rc](const Context& parent) -> Status {
        auto ctx = jobStageContext(parent, "Complete job", "--complete-job");
        auto logger = core::Logger(ctx);
        logger.Info("⭐ Run Complete job");
        // Without AutoRemove, the container of a failed job is left in place.
        if (rc.Config->AutoRemove || !core::JobError(ctx)) {
            logger.Infof("Stopping and removing Container... (waiting for {})", kRemovalTimeoutText);
            // Removal gets a fresh context, so it proceeds even when the job context is cancelled.
            // A removal failure is only warned about and does not fail the stage.
            auto [removal, cancel] = freshContext(ctx, kRemovalTimeout);
            auto stopped = info.stopContainer()(removal);
            cancel();
            if (!stopped) {
                logger.Warnf("Stopping and removing Container failed after {} with error: {}", kRemovalTimeoutText,
                             stopped.error());
            }
        }
        // closeContainer runs even when interpolating the outputs fails.
        auto status = info.interpolateOutputs().Finally(info.closeContainer())(ctx);
        if (status) {
            logger.WithField("stepResult", stepResultField(model::StepStatus::Success))
                .Info("  ✅  Success - Complete job");
            rc.Observer->PhaseCompleted(JobPhase::Complete, model::StepStatus::Success);
            return {};
        }
        logger.WithField("stepResult", stepResultField(model::StepStatus::Failure)).Info("  ❌  Failure - Complete job");
        rc.Observer->PhaseCompleted(JobPhase::Complete, model::StepStatus::Failure);
        return status;
    };
}

// The post stages, last step first; after a cancellation on a fresh context
// of their own, so that clean-up still happens.
Executor postStages(Executor chain) {
    return [chain = std::move(chain)](const Context& ctx) -> Status {
        // Only a cancellation switches to a fresh context. When the context ran out for another
        // reason, or is not done, the chain runs on ctx as it is.
        if (!ctx.Done() || !ctx.Err().Is(common::ErrorKind::Cancelled)) return chain(ctx);
        auto [post, cancel] = freshContext(ctx, kPostTimeout);
        auto status = chain(post);
        cancel();
        return status;
    };
}

}  // namespace

Executor useStepLogger(RunContext& rc, model::Step& record, StepStage stage, Executor executor) {
    return [&rc, &record, stage, executor = std::move(executor)](const Context& parent) -> Status {
        auto name = rc.InterpolateName(parent, record.String());
        auto ctx = WithStepEvent(withStepLogger(parent, record.ID, name, String(stage)), {record.ID, name, stage});
        // Without a job container there is no process output to route, so the stage gets only the
        // step logger.
        if (!rc.JobContainer) return executor(ctx);
        auto rawLogger = core::Logger(ctx).WithField("raw_output", true);
        const bool info = rc.Config->LogOutput;
        // Output lines go to the command handler and to the raw logger. LogOutput raises them from
        // debug level to info level.
        auto writer = NewLineWriter({rc.commandHandler(ctx)}, [rawLogger, info](std::string_view lines) {
            if (info) rawLogger.Info(lines);
            else rawLogger.Debug(lines);
        });
        auto previous = rc.JobContainer->ReplaceLogWriter(writer, writer);
        // Finally puts the previous writers back even when the stage fails, so later stages do not
        // write through this step's logger.
        auto status = Executor(executor).Finally([&rc, previous](const Context&) -> Status {
            rc.JobContainer->ReplaceLogWriter(previous.first, previous.second);
            return {};
        })(ctx);
        return status;
    };
}

void setJobResult(const Context& ctx, JobInfo& info, RunContext& rc, bool success) {
    auto result = JobStatus::Success;
    // With a matrix, the result stored for an earlier combination is carried over, so one failed
    // combination keeps the job failed. A failure of this run always overrides it.
    if (auto earlier = rc.Results->Get(rc.Run.JobID); earlier && !info.matrix().empty()) result = earlier->Status;
    if (!success) result = JobStatus::Failure;
    info.result(result);
    core::Logger(ctx)
        .WithField("jobResult", std::string(String(result)))
        .Infof("🏁  Job {}", result == JobStatus::Success ? "succeeded" : "failed");
}

void setJobOutputs(const Context& ctx, RunContext& rc) {
    if (rc.caller == nullptr || !rc.Run.Workflow) return;
    std::map<std::string, std::string> outputs;
    auto evaluator = rc.NewExpressionEvaluator(ctx);
    for (const auto& [name, output] : rc.Run.Workflow->WorkflowCallConfig().Outputs) {
        // The value is interpolated twice, so if the first pass yields expression text, that text
        // is evaluated again.
        outputs[name] = evaluator->Interpolate(ctx, evaluator->Interpolate(ctx, output.Value));
    }
    rc.caller->Outputs = outputs;
    // The outputs are stored both on the caller and in the caller's results under the caller's job
    // ID.
    rc.caller->Results->SetOutputs(rc.caller->Run.JobID, std::move(outputs));
}

Executor newJobExecutor(JobInfo& info, StepFactory factory, RunContext& rc) {
    auto* steps = info.steps();
    // A job without steps only logs a debug message; set-up, hooks, complete job and the result
    // are all skipped.
    if (steps == nullptr || steps->empty()) return core::NewDebugExecutor("No steps found");

    auto objects = std::make_shared<std::vector<std::unique_ptr<Step>>>();
    std::vector<Executor> pre;
    std::vector<Executor> main;
    std::optional<Executor> post;
    // Context names are assigned before any step object is made.
    AssignStepContextNames(*steps);
    for (std::size_t i = 0; i < steps->size(); ++i) {
        auto& record = (*steps)[i];
        auto made = factory(&record, &rc);
        // The first record the factory cannot make turns the whole job into that error, and the
        // step objects made before it are dropped.
        if (!made) return core::NewErrorExecutor(made.error());
        auto* object = made->get();
        objects->push_back(std::move(*made));

        // Pre and post stages store a failure and still return it as their status.
        pre.push_back(useStepLogger(rc, record, StepStage::Pre, object->pre().ThenError(recordError)));
        main.push_back(useStepLogger(rc, record, StepStage::Main, [object](const Context& ctx) -> Status {
            auto status = object->main()(ctx);
            if (!status) (void)recordError(ctx, status);
            else if (ctx.Done()) (void)recordError(ctx, Fail(ctx.Err()));
            return {};
        }));
        auto stage = useStepLogger(rc, record, StepStage::Post, object->post().ThenError(recordError));
        // Each new post stage is put before the earlier ones with Finally, so every post stage
        // runs whatever the one before returned. For steps A, B and C the order is C-post, B-post,
        // A-post.
        post = post ? stage.Finally(*post) : stage;
    }

    std::vector<Executor> pipeline;
    // This runs first in the pipeline. It interpolates the job environment's values with a new
    // evaluator, which stays as rc.ExprEval for the steps, and replaces the lazily built
    // environment with the result.
    pipeline.push_back([&rc](const Context& ctx) -> Status {
        if (!rc.Run.Workflow) return {};
        rc.ExprEval = rc.NewExpressionEvaluator(ctx);
        auto env = rc.GetEnv();
        for (auto& [name, value] : env) value = rc.ExprEval->Interpolate(ctx, value);
        rc.Environment.Replace(std::move(env));
        return {};
    });
    pipeline.insert(pipeline.end(), pre.begin(), pre.end());
    pipeline.push_back([&info](const Context& ctx) -> Status {
        // This is logged after the pre stages and before the main stages.
        if (!info.matrix().empty()) core::Logger(ctx).Infof("🧪  Matrix: {}", model::FormatValue(info.matrix()));
        return {};
    });
    pipeline.insert(pipeline.end(), main.begin(), main.end());

    // A failing started hook fails the job before its steps; a failing
    // completed hook fails only its own stage.
    auto stepsRun =
        jobHook(rc, JobHook::Started).ThenError(recordError).Then(core::NewPipelineExecutor(std::move(pipeline)));
    // The hook's status is dropped: jobHook logs the failure and reports it to the observer, but
    // it never becomes the job error.
    Executor completedHook = [&rc](const Context& ctx) -> Status {
        (void)jobHook(rc, JobHook::Completed)(ctx);
        return {};
    };
    // If set-up fails, none of the steps, post stages, completed hook or complete job run; only
    // the result handler below does. post is always set here, because the loop made at least one
    // stage.
    auto job = setUpJob(info, rc).Then(
        stepsRun.Finally(postStages(*post)).Finally(postStages(completedHook)).Finally(completeJob(info, rc)));
    // Capturing objects keeps the step objects alive as long as this executor, since the stage
    // lambdas hold raw pointers into them.
    return job.Finally([&info, &rc, objects](const Context& ctx) -> Status {
        // The result follows the stored job error, not the chain's status, so a failed completed
        // hook or container removal leaves it at success.
        setJobResult(ctx, info, rc, !core::JobError(ctx));
        return {};
    });
}

}  // namespace quern::runner
