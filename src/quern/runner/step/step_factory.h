// The step object for a step record, by the kind of step.
#pragma once

#include <memory>

#include "common/error.h"
#include "quern/model/step.h"
#include "quern/runner/step/step.h"

namespace quern::runner {

struct RunContext;

// A run step for "run:", an action step for "uses:" (a local or remote
// action, or a container image); an invalid step fails with "invalid run/uses syntax for
// job:<job> step:<Step>", any other kind with "unable to determine how to
// run job:<job> step:<Step>".
common::Result<std::unique_ptr<Step>> newStep(model::Step* record, RunContext* rc);

}  // namespace quern::runner
