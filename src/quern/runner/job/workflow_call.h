// What the jobs of a called (reusable) workflow receive from the job that
// calls it: its run context, the inputs and secrets it hands over, and how
// deep the call is nested.
#pragma once

#include <map>
#include <string>

#include "quern/expr/value.h"

namespace quern::runner {

struct RunContext;

// Workflows nest at most this deep: the calling workflow and three levels of
// called ones, as the service allows.
inline constexpr int kMaxWorkflowDepth = 4;

struct WorkflowCall {
    // The calling job's; it outlives the called workflow's run.
    RunContext* Caller = nullptr;
    // The inputs context: the caller's with: values, evaluated, and the
    // declared defaults of the inputs it does not give.
    expr::Object Inputs;
    // The secrets context: the caller's secrets: values, evaluated, or with
    // inherit the caller's own secrets.
    std::map<std::string, std::string> Secrets;
    // The called workflow's level: 2 when a top-level workflow calls it.
    int Depth = 2;
};

}  // namespace quern::runner
