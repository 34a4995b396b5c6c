// `quern run --list`: a plan as text, stage by stage, with what each job
// would do and what would keep it from running here.
#pragma once

#include <iosfwd>

#include "quern/planner/plan.h"
#include "quern/runner/job/config.h"

namespace quern::cli {

// Writes each stage ("stage N") and each of its jobs: its ID, name and file,
// then one line each for its needs, its if: condition, the workflow it
// calls, runs-on labels that config does not map to this machine (the job
// would be skipped), its matrix combinations (those the matrix filter leaves
// out counted) and continue-on-error.
void WritePlan(const planner::Plan& plan, const runner::Config& config, std::ostream& output);

}  // namespace quern::cli
