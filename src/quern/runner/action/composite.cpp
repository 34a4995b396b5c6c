/*
 * Turns a composite action's inner steps into executors that run inside a child RunContext, and
 * folds their effects back into the outer step. newCompositeRunContext builds the child from the
 * parent with the inputs evaluated again; compositeExecutor builds each inner step once and chains
 * their pre, main and post stages; execAsComposite runs the main chain, then copies outputs,
 * exported variables and search paths to the parent. Inner failures never stop a chain: each is
 * logged and stored as the job error, and only a final executor turns that stored error into the
 * main stage's failure. Every inner stage runs with the container's log writers swapped for the
 * child's workflow-command handler.
 */
#include "quern/runner/action/composite.h"

#include <ranges>

#include "common/strings.h"
#include "quern/core/call_context.h"
#include "quern/runner/commands/line_writer.h"
#include "quern/runner/log/job_logger.h"
#include "quern/runner/step/step_factory.h"

namespace quern::runner {

namespace {

using common::Context;
using common::Fail;
using common::Status;
using core::Executor;

// Logs a failed inner stage (or the cancellation that ended it) and keeps
// it as the job's error.
void recordInnerFailure(const Context& ctx, const Context& outer, const Status& status) {
    // A failed status wins; a successful one is still logged when the outer context is done, so a
    // cancellation that cut the inner stage short becomes the job error.
    if (!status) {
        core::Logger(ctx).Errorf("{}", status.error());
        core::SetJobError(ctx, status.error());
    } else if (outer.Done()) {
        core::Logger(ctx).Errorf("{}", outer.Err());
        core::SetJobError(ctx, outer.Err());
    }
}

// The inner steps' records and objects, kept alive by the executors that
// run them.
struct InnerSteps {
    // Each object is made from a raw pointer to its record, so both vectors must live and die
    // together.
    std::vector<std::unique_ptr<model::Step>> records;
    std::vector<std::unique_ptr<Step>> objects;
};

// The executors run as one pipeline under a job error holder of their own.
Executor withOwnJobError(std::vector<Executor> executors) {
    // The fresh job error holder means the final check in the main stage sees only errors set by
    // this pipeline's inner steps.
    auto pipeline = core::NewPipelineExecutor(std::move(executors));
    return [pipeline](const Context& ctx) -> Status { return pipeline(core::WithJobErrorContainer(ctx)); };
}

}  // namespace

StringMap evaluateCompositeInputAndEnv(const Context& ctx, RunContext& parent, ActionStep& step) {
    StringMap env;
    const auto& stepEnv = step.getEnv();
    for (const auto& [name, value] : stepEnv) {
        // The outer step's INPUT_ variables are dropped and rebuilt below from the manifest's
        // inputs, so an INPUT_ variable for an input the manifest does not declare never reaches
        // the child.
        if (!name.starts_with("INPUT_")) env[name] = value;
    }
    // The parent's step evaluator interpolates the defaults in the scope of the outer step.
    auto evaluator = parent.NewStepExpressionEvaluator(ctx, step);
    const auto& with = step.getStepModel().With;
    for (const auto& [name, input] : step.getActionModel()->Inputs) {
        auto variable = model::InputVariableName(name);
        auto given = stepEnv.find(variable);
        // With input "name" declared, with: {name: x} and INPUT_NAME=x in the outer env, the child
        // gets x; without that with: entry it gets the default interpolated again, even if the
        // outer env held a value.
        if (with.contains(name) && given != stepEnv.end()) env[variable] = given->second;
        else env[variable] = evaluator->Interpolate(ctx, input.Default);
    }
    auto github = step.getGithubContext(ctx);
    env["GITHUB_ACTION_REPOSITORY"] = github.ActionRepository;
    env["GITHUB_ACTION_REF"] = github.ActionRef;
    return env;
}

std::unique_ptr<RunContext> newCompositeRunContext(const Context& ctx, RunContext& parent, ActionStep& step,
                                                   const std::string& actionDir) {
    auto child = std::make_unique<RunContext>();
    child->Name = parent.Name;
    child->JobName = parent.JobName;
    child->EventJSON = parent.EventJSON;
    child->nodeToolFullPath = parent.nodeToolFullPath;
    child->gitDiscovered = parent.gitDiscovered;
    // The config is copied before the secrets are cleared, so the parent keeps its own secrets.
    child->Config = std::make_shared<Config>(*parent.Config);
    child->Config->Secrets.clear();
    auto workflow = std::make_shared<model::Workflow>();
    // The child's workflow holds only the parent's job ID with an empty job; its name is "" when
    // the parent has no workflow.
    workflow->Name = parent.Run.Workflow ? parent.Run.Workflow->Name : "";
    workflow->Jobs[parent.Run.JobID] = model::Job{};
    child->Run.Workflow = std::move(workflow);
    child->Run.JobID = parent.Run.JobID;
    child->JobContainer = parent.JobContainer;
    child->ActionPath = actionDir;
    child->Environment.Replace(evaluateCompositeInputAndEnv(ctx, parent, step));
    // Extra paths are walked in reverse here, as execAsComposite also does when handing them back.
    for (const auto& path : std::views::reverse(parent.Environment.ExtraPath())) child->Environment.AddPath(path);
    child->Masks = parent.Masks;
    // A raw pointer: the parent must outlive the child.
    child->Parent = &parent;
    for (const auto& [key, value] : parent.ContextData) {
        // The inputs entry is left out whatever its letter case, so "Inputs" is dropped too.
        if (!common::EqualFold(key, "inputs")) child->ContextData.insert_or_assign(key, value);
    }
    // Built last, once the environment, masks and context data above are in place.
    child->ExprEval = child->NewExpressionEvaluator(ctx);
    return child;
}

CompositeSteps compositeExecutor(RunContext& child, const model::Action& action) {
    const auto& steps = action.Runs.Steps;
    // With no inner steps all three stages stay absent, and execAsComposite then fails with
    // "missing steps".
    if (steps.empty()) return {};
    auto inner = std::make_shared<InnerSteps>();
    std::vector<Executor> pre;
    std::vector<Executor> main;
    std::optional<Executor> post;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto record = std::make_unique<model::Step>(steps[i]);
        if (record->ID.empty()) record->ID = std::to_string(i);
        auto made = newStep(record.get(), &child);
        // If any inner step cannot be built, the stages made so far are dropped and only main is
        // set, to an executor returning the build error.
        if (!made) return CompositeSteps{std::nullopt, core::NewErrorExecutor(made.error()), std::nullopt};
        auto* object = made->get();
        const auto id = record->ID;
        inner->records.push_back(std::move(record));
        inner->objects.push_back(std::move(*made));

        pre.push_back(newCompositeStepLogExecutor(newCompositeCommandExecutor(child, object->pre()), id));
        // Each main executor holds the shared InnerSteps, logs and stores its failure, then
        // succeeds so the next inner step still gets its turn.
        main.push_back([&child, object, id, inner](const Context& ctx) -> Status {
            auto stepCtx = WithCompositeStepLogger(ctx, id);
            auto status = newCompositeCommandExecutor(child, object->main())(stepCtx);
            recordInnerFailure(stepCtx, ctx, status);
            return {};
        });
        auto stage = newCompositeCommandExecutor(child, object->post());
        // Each new post runs before the chain built so far: for steps 0, 1 and 2, post runs 2,
        // then 1, then 0, each wrapped so its failure is logged and swallowed.
        post = newCompositeStepLogExecutor(post ? stage.Finally(*post) : stage, id);
    }
    // The last main executor fails with the stored job error, so the main stage reports the most
    // recent inner failure.
    main.push_back([](const Context& ctx) -> Status {
        if (auto error = core::JobError(ctx)) return Fail(*error);
        return {};
    });
    // Pre and main each run under a job error holder of their own; post gets none.
    return CompositeSteps{withOwnJobError(std::move(pre)), withOwnJobError(std::move(main)), std::move(post)};
}

Executor execAsComposite(ActionStep& step) {
    return [&step](const Context& ctx) -> Status {
        auto& parent = step.getRunContext();
        // The first call also builds the inner steps that getCompositeSteps returns below.
        auto made = step.getCompositeRunContext(ctx);
        if (!made) return Fail(made.error());
        auto& child = **made;
        auto* steps = step.getCompositeSteps();
        if (steps == nullptr || !steps->main) return Fail("missing steps in composite action");
        // The status is held while outputs and variables flow back to the parent, which happens
        // whether the inner steps failed or not.
        auto status = (*steps->main)(WithCompositeLogger(ctx, child.Masks));

        // The child's evaluator is used so output expressions can read the inner steps' results.
        auto evaluator = child.NewExpressionEvaluator(ctx);
        for (const auto& [name, output] : step.getActionModel()->Outputs) {
            parent.setOutput(ctx, {{"name", name}}, evaluator->Interpolate(ctx, output.Value));
        }
        auto extraPath = child.Environment.ExtraPath();
        for (const auto& path : std::views::reverse(extraPath)) parent.Environment.AddPath(path);
        // Variable names are matched without regard to case only when the parent's job container
        // says its environment is case-insensitive.
        const bool ignoreCase = parent.JobContainer && parent.JobContainer->IsEnvironmentCaseInsensitive();
        for (const auto& [name, value] : child.Environment.Global()) {
            parent.Environment.SetVariable(name, value, ignoreCase);
        }
        return status;
    };
}

Executor newCompositeStepLogExecutor(Executor e, std::string id) {
    return [e = std::move(e), id = std::move(id)](const Context& ctx) -> Status {
        auto stepCtx = WithCompositeStepLogger(ctx, id);
        // Always succeeds; a failure survives only as the logged and stored job error.
        recordInnerFailure(stepCtx, ctx, e(stepCtx));
        return {};
    };
}

Executor newCompositeCommandExecutor(RunContext& child, Executor e) {
    return [&child, e = std::move(e)](const Context& parent) -> Status {
        auto ctx = WithCompositeLogger(parent, child.Masks);
        auto rawLogger = core::Logger(ctx).WithField("raw_output", true);
        const bool info = child.Config->LogOutput;
        // Each line of step output goes through the child's command handler and into the log, at
        // info level when LogOutput is set, else at debug.
        auto writer = NewLineWriter({child.commandHandler(ctx)}, [rawLogger, info](std::string_view lines) {
            if (info) rawLogger.Info(lines);
            else rawLogger.Debug(lines);
        });
        // The previous writers are restored in Finally, so they come back even when e fails.
        auto previous = child.JobContainer->ReplaceLogWriter(writer, writer);
        auto status = e.Finally([&child, previous](const Context&) -> Status {
            child.JobContainer->ReplaceLogWriter(previous.first, previous.second);
            return {};
        })(ctx);
        return status;
    };
}

}  // namespace quern::runner
