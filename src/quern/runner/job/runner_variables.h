// The variables the runner itself gives a job's processes, told apart from
// those the workflow sets (its env at every level and the GITHUB_ENV file).
#pragma once

#include <string_view>

namespace quern::runner {

// Whether name is one of the runner's own variables: CI, HOME, PATH,
// ImageOS, GITHUB_*, RUNNER_* and the ACTIONS_* ones that reach the
// service. The env context leaves them out (QUERN=true stays in it: a
// workflow asks it whether it runs locally).
bool IsRunnerVariable(std::string_view name);

// Whether a workflow may not set name: GITHUB_* and RUNNER_* belong to the
// runner, whatever the workflow's env or a step's GITHUB_ENV say.
bool IsReservedVariable(std::string_view name);

}  // namespace quern::runner
