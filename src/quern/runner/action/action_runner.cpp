/*
 * Builds the executors for an action's pre, main and post stages and fills the step environment
 * they run with. Each executor captures the ActionStep by reference and picks its work from the
 * manifest's runs.using: node scripts go through runNodeScript, composite actions through the
 * inner steps that composite.cpp builds, and container actions fail in every stage. The pre and
 * post executors dereference the manifest without checking it, so they are meant to be wrapped by
 * guardedStage with shouldRunPreStep or shouldRunPostStep, which return false while no manifest is
 * read. Saved state and inputs become STATE_ and INPUT_ variables in the step's env before a node
 * script runs.
 */
#include "quern/runner/action/action_runner.h"

#include "common/strings.h"
#include "quern/core/call_context.h"
#include "quern/host/look_path.h"
#include "quern/runner/action/composite.h"

namespace quern::runner {

namespace {

using common::Context;
using common::Fail;
using common::Status;
using core::Executor;

// The Skipped status as an integer log field, attached to each debug line shouldRunPostStep writes
// when it declines the post stage.
common::log::FieldValue skippedField() { return static_cast<std::int64_t>(model::StepStatus::Skipped); }

// A container action, which needs a container engine.
Status containerActionFails(ActionStep& step) {
    // All three stages call this, so a container action fails in whichever of its stages runs
    // first; only the image is read from runs, for the message.
    const auto& runs = step.getActionModel()->Runs;
    return Fail(common::Errorf(
        "Unsupported Operation: the action of step '{}' is a container action (runs.using: docker, image {}), "
        "and container actions cannot run on this platform",
        step.getStepModel().String(), runs.Image));
}

// Runs one of the action's scripts with the host's node.
Status runNodeScript(const Context& ctx, ActionStep& step, const std::string& script) {
    auto& rc = step.getRunContext();
    auto& env = step.getEnv();
    auto node = rc.GetNodeToolFullPath(ctx);
    auto [name, actionDir] = step.getContainerActionPaths();
    // For actionDir "/a" and script "dist/index.js" the command is {node, "/a/dist/index.js"};
    // node is the run context's resolved path of the node tool.
    std::vector<std::string> command{node, actionDir + "/" + script};
    core::Logger(ctx).Debugf("executing remote job container: {}", common::FormatList(command));
    // The run context's extra paths go into env before the lookup, so a node that sits only in one
    // of those directories is still found.
    rc.ApplyExtraPath(ctx, env);
    if (!host::LookPath2(node, env)) {
        return Fail(common::Errorf(
            "the action '{}' runs with node ({}), and node was not found in PATH: install Node.js 20 or later "
            "(Debian: apt-get install nodejs; FreeBSD: pkg install node) or put its directory on the PATH",
            name, step.getActionModel()->Runs.Using.Value()));
    }
    // Exec yields an executor that is run at once with ctx, so the status returned is that of the
    // script itself.
    return rc.JobContainer->Exec(std::move(command), env, "", "")(ctx);
}

}  // namespace

// Adds nothing when the run context holds no state under the step's ID; a STATE_ variable already
// in env under the same name is overwritten.
void populateEnvsFromSavedState(StringMap& env, ActionStep& step, RunContext& rc) {
    auto state = rc.IntraActionState.find(step.getStepModel().ID);
    if (state == rc.IntraActionState.end()) return;
    for (const auto& [name, value] : state->second) env["STATE_" + name] = value;
}

void populateEnvsFromInput(const Context& ctx, StringMap& env, const model::Action& action, RunContext& rc) {
    std::shared_ptr<ExpressionEvaluator> evaluator;
    for (const auto& [name, input] : action.Inputs) {
        auto variable = model::InputVariableName(name);
        // Values already in env are kept, so a second call, as the post stage makes, leaves
        // earlier inputs as they were.
        if (env.contains(variable)) continue;
        // The evaluator is made lazily, only once some input needs its default; when every input
        // is already set, none is created.
        if (!evaluator) evaluator = rc.NewExpressionEvaluator(ctx);
        env[variable] = evaluator->Interpolate(ctx, input.Default);
    }
}

void setupActionEnv(const Context& ctx, ActionStep& step) {
    auto& rc = step.getRunContext();
    auto& env = step.getEnv();
    // Order matters: github variables first, then saved state, then inputs, which only fill names
    // still missing.
    rc.withGithubEnv(ctx, step.getGithubContext(ctx), env);
    populateEnvsFromSavedState(env, step, rc);
    populateEnvsFromInput(ctx, env, *step.getActionModel(), rc);
}

Executor runActionImpl(ActionStep& step) {
    return [&step](const Context& ctx) -> Status {
        auto& rc = step.getRunContext();
        const auto* action = step.getActionModel();
        // Returns a failure instead of dereferencing a manifest that was never read.
        if (action == nullptr) return Fail("the action's manifest has not been read");
        auto logger = core::Logger(ctx);
        logger.Debugf("About to run action {}", action->Name);
        setupActionEnv(ctx, step);
        auto [actionName, containerActionDir] = step.getContainerActionPaths();
        logger.Debugf("type={} actionPath={} workdir={} actionCacheDir={} actionName={} containerActionDir={}",
                      static_cast<int>(step.getStepModel().Type()), step.getActionPath(), rc.Config->Workdir,
                      rc.ActionCacheDir(), actionName, containerActionDir);
        const auto& runs = action->Runs;
        if (runs.Using.IsNode()) {
            // The action's files must be in its directory before the script or the inner steps
            // run; a copy failure is returned as it is.
            if (auto copied = step.maybeCopyToActionDir(ctx); !copied) return copied;
            return runNodeScript(ctx, step, runs.Main);
        }
        // Container actions are rejected before the composite check; any runs.using that matches
        // none of the three fails below.
        if (runs.Using.IsDocker()) return containerActionFails(step);
        if (runs.Using.IsComposite()) {
            if (auto copied = step.maybeCopyToActionDir(ctx); !copied) return copied;
            return execAsComposite(step)(ctx);
        }
        return Fail(common::Errorf("the runs.using key must be one of: [docker node composite], got {}",
                                   runs.Using.Value()));
    };
}

// True for every composite action, whatever its inner steps: whether any of them has a pre stage
// is settled by the inner executors.
bool hasPreStep(ActionStep& step) {
    const auto* action = step.getActionModel();
    if (action == nullptr) return false;
    const auto& runs = action->Runs;
    return runs.Using.IsComposite() || (runs.Using.IsNode() && !runs.Pre.empty()) ||
           (runs.Using.IsDocker() && !runs.PreEntrypoint.empty());
}

bool shouldRunPreStep(const Context& ctx, ActionStep& step) {
    if (step.getActionModel() != nullptr) return true;
    core::Logger(ctx).Debugf("skip pre step for '{}': no action model available", step.getStepModel().String());
    return false;
}

Executor runPreStep(ActionStep& step) {
    return [&step](const Context& ctx) -> Status {
        core::Logger(ctx).Debugf("run pre step for '{}'", step.getStepModel().String());
        auto& rc = step.getRunContext();
        // Unchecked dereference: the manifest is known to be present only when shouldRunPreStep
        // ran first, as guardedStage arranges.
        const auto& action = *step.getActionModel();
        // Only inputs are added here; saved state is not read before the pre stage.
        populateEnvsFromInput(ctx, step.getEnv(), action, rc);
        const auto& runs = action.Runs;
        if (runs.Using.IsNode()) {
            if (auto copied = step.maybeCopyToActionDir(ctx); !copied) return copied;
            return runNodeScript(ctx, step, runs.Pre);
        }
        if (runs.Using.IsDocker()) return containerActionFails(step);
        if (runs.Using.IsComposite()) {
            // The first call builds the child context and the inner steps, so the pre executor
            // read next exists only after it.
            auto child = step.getCompositeRunContext(ctx);
            if (!child) return Fail(child.error());
            auto* steps = step.getCompositeSteps();
            if (steps == nullptr || !steps->pre) return Fail("missing steps in composite action");
            return (*steps->pre)(ctx);
        }
        // Unlike the main stage, an unknown runs.using succeeds here and does nothing.
        return {};
    };
}

bool hasPostStep(ActionStep& step) {
    const auto* action = step.getActionModel();
    if (action == nullptr) return false;
    const auto& runs = action->Runs;
    return runs.Using.IsComposite() || (runs.Using.IsNode() && !runs.Post.empty()) ||
           (runs.Using.IsDocker() && !runs.PostEntrypoint.empty());
}

bool shouldRunPostStep(const Context& ctx, ActionStep& step) {
    auto& rc = step.getRunContext();
    const auto& model = step.getStepModel();
    auto logger = core::Logger(ctx).WithField("stepResult", skippedField());
    // StepResults is keyed by step ID; no entry means the main stage never ran for this step.
    auto result = rc.StepResults.find(model.ID);
    if (result == rc.StepResults.end()) {
        logger.Debugf("skipping post step for '{}'; step was not executed", model.String());
        return false;
    }
    if (result->second.Conclusion == model::StepStatus::Skipped) {
        logger.Debugf("skipping post step for '{}'; main step was skipped", model.String());
        return false;
    }
    if (step.getActionModel() == nullptr) {
        logger.Debugf("skipping post step for '{}': no action model available", model.String());
        return false;
    }
    return true;
}

Executor runPostStep(ActionStep& step) {
    return [&step](const Context& ctx) -> Status {
        core::Logger(ctx).Debugf("run post step for '{}'", step.getStepModel().String());
        auto& rc = step.getRunContext();
        const auto& action = *step.getActionModel();
        const auto& runs = action.Runs;
        if (runs.Using.IsNode()) {
            if (auto copied = step.maybeCopyToActionDir(ctx); !copied) return copied;
            // Saved state goes in before inputs, so the STATE_ values that earlier stages saved
            // reach the post script.
            populateEnvsFromSavedState(step.getEnv(), step, rc);
            populateEnvsFromInput(ctx, step.getEnv(), action, rc);
            return runNodeScript(ctx, step, runs.Post);
        }
        if (runs.Using.IsDocker()) return containerActionFails(step);
        if (runs.Using.IsComposite()) {
            if (auto copied = step.maybeCopyToActionDir(ctx); !copied) return copied;
            auto* steps = step.getCompositeSteps();
            // Inner steps that were never built fail the stage; built ones without any post stage
            // succeed with nothing to run.
            if (steps == nullptr) return Fail("missing steps in composite action");
            if (!steps->post) return {};
            return (*steps->post)(ctx);
        }
        return {};
    };
}

// should is asked first and short-circuits, so has is not consulted when should declines; when
// either says no, the stage is skipped and reported as a success.
Executor guardedStage(ActionStep& step, bool (*should)(const Context&, ActionStep&), bool (*has)(ActionStep&),
                      Executor stage) {
    return [&step, should, has, stage = std::move(stage)](const Context& ctx) -> Status {
        if (!should(ctx, step) || !has(step)) return {};
        return stage(ctx);
    };
}

}  // namespace quern::runner
