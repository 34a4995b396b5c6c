// Composite actions: a child run context for the action's own steps, their
// pre, main and post stages as parts of the outer step's, and what flows
// back to the job (outputs, exported variables, the search path).
#pragma once

#include <memory>
#include <string>

#include "common/context.h"
#include "quern/core/executor.h"
#include "quern/model/action.h"
#include "quern/runner/action/action_step.h"

namespace quern::runner {

// The child's environment: the outer step's variables but its INPUT_ ones,
// then INPUT_<NAME> for each input of the manifest (the outer step's value
// when its with: names the input, else the interpolated default), and
// GITHUB_ACTION_REPOSITORY and GITHUB_ACTION_REF of the outer step.
StringMap evaluateCompositeInputAndEnv(const common::Context& ctx, RunContext& parent, ActionStep& step);

// The child run context of a composite action whose files are in
// actionDir: the parent's job and execution environment, masks, exported
// variables and search path; no secrets, no matrix, steps of its own.
std::unique_ptr<RunContext> newCompositeRunContext(const common::Context& ctx, RunContext& parent, ActionStep& step,
                                                   const std::string& actionDir);

// The stages of the action's inner steps in child. Inner steps without an
// id get their index ("0", "1", ...). Inner pre failures are logged only;
// the main stage fails with the last inner failure, each inner step's own
// condition deciding whether it runs; post stages run last step first, each
// one whatever the others did, failures logged and kept as the job's error.
CompositeSteps compositeExecutor(RunContext& child, const model::Action& action);

// The outer step's main stage for a composite action: the inner main
// stages, then (whatever they did) the manifest's outputs set on the outer
// step, and the child's exported variables and search path given to the
// parent.
core::Executor execAsComposite(ActionStep& step);

// Runs e with the logger of the inner step id; a failure (or a
// cancellation) is logged and kept as the job's error, and this succeeds.
core::Executor newCompositeStepLogExecutor(core::Executor e, std::string id);
// Runs e with the step output going through child's workflow commands into
// the log.
core::Executor newCompositeCommandExecutor(RunContext& child, core::Executor e);

}  // namespace quern::runner
