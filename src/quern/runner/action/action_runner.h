// Running an action's stages: the step environment of an action (its
// inputs and saved state), the main stage by the manifest's runs.using, and
// whether and how the pre and post stages run.
#pragma once

#include "common/context.h"
#include "common/error.h"
#include "quern/core/executor.h"
#include "quern/model/action.h"
#include "quern/runner/action/action_step.h"

namespace quern::runner {

// The github variables of the step's github context, its saved state and
// its inputs, added to the step's environment.
void setupActionEnv(const common::Context& ctx, ActionStep& step);
// STATE_<name> for each state the step's earlier stages saved.
void populateEnvsFromSavedState(StringMap& env, ActionStep& step, RunContext& rc);
// INPUT_<NAME> for each input of the manifest that env lacks: its default,
// interpolated at job level.
void populateEnvsFromInput(const common::Context& ctx, StringMap& env, const model::Action& action, RunContext& rc);

// The main stage: a node action runs its main script with the host's node,
// a composite action its inner steps; container actions fail (they cannot
// run on this platform), and so does any other runs.using.
core::Executor runActionImpl(ActionStep& step);

// Composite actions always; node actions with a pre script; container
// actions with a pre-entrypoint.
bool hasPreStep(ActionStep& step);
// Whether the manifest was read (logged when not).
bool shouldRunPreStep(const common::Context& ctx, ActionStep& step);
core::Executor runPreStep(ActionStep& step);

// Composite actions always; node actions with a post script; container
// actions with a post-entrypoint.
bool hasPostStep(ActionStep& step);
// Whether the main stage ran and was not skipped, and the manifest was read
// (logged when not).
bool shouldRunPostStep(const common::Context& ctx, ActionStep& step);
core::Executor runPostStep(ActionStep& step);

// The step's stage executor run only when should and has hold, in that order.
core::Executor guardedStage(ActionStep& step, bool (*should)(const common::Context&, ActionStep&),
                            bool (*has)(ActionStep&), core::Executor stage);

}  // namespace quern::runner
