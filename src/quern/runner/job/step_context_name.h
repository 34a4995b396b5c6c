// The names steps without an id are known by in the job: GITHUB_ACTION and
// github.action. A script step is "__run", an action "__<owner>_<repo>"; a
// name given before gets "_2", "_3", ... (the second script is "__run_2").
#pragma once

#include <vector>

#include "quern/model/step.h"

namespace quern::runner {

// Gives every step of steps that has no id its name; ids already given are
// never taken.
void AssignStepContextNames(std::vector<model::Step>& steps);

// Whether id is a name given by AssignStepContextNames (or by the service,
// which names steps the same way): such steps are not in the steps context.
bool IsGeneratedStepID(std::string_view id);

}  // namespace quern::runner
