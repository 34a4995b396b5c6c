// What the jobs of a called (reusable) workflow receive from the job that
// calls it: its run context, the inputs and secrets it hands over, how deep
// the call is nested, and where the called workflow came from.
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
    // The repository ("owner/repo") and the commit (or ref) the called
    // workflow's file came from; empty for a file of the local workspace.
    // A "./" call inside it names a workflow of that repository at that
    // commit, as GitHub resolves it.
    std::string Repository;
    std::string Ref;
};

}  // namespace quern::runner
