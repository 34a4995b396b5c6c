/*
 * Classifies variable names by exact names and prefixes; every reserved GITHUB_ or RUNNER_ name is
 * also a runner variable.
 */
#include "quern/runner/job/runner_variables.h"

namespace quern::runner {

bool IsRunnerVariable(std::string_view name) {
    // Matches are case-sensitive and exact.
    for (std::string_view own : {"CI", "HOME", "PATH", "ImageOS"}) {
        if (name == own) return true;
    }
    for (std::string_view prefix : {"ACTIONS_RUNTIME_", "ACTIONS_RESULTS_", "ACTIONS_CACHE_", "ACTIONS_ID_TOKEN_"}) {
        if (name.starts_with(prefix)) return true;
    }
    return IsReservedVariable(name);
}

bool IsReservedVariable(std::string_view name) { return name.starts_with("GITHUB_") || name.starts_with("RUNNER_"); }

}  // namespace quern::runner
