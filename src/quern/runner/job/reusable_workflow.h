// The executors of jobs that call a reusable workflow: the called workflow
// is read (from the workspace, or fetched through the action cache), planned
// for "workflow_call" and run as a nested plan whose jobs get the caller's
// inputs and secrets; its workflow_call outputs become the calling job's.
#pragma once

#include <optional>
#include <string>

#include "quern/core/executor.h"

namespace quern::runner {

struct RunContext;

// A local call (uses: ./.github/workflows/x.yml): the file below workdir.
core::Executor newReusableWorkflowExecutor(RunContext& rc, std::string workdir, std::string uses);

// A remote call (uses: owner/repo/.github/workflows/x.yml@ref), fetched
// from the github context's server.
core::Executor newRemoteReusableWorkflowExecutor(RunContext& rc);

// The parts of a remote call's uses.
struct RemoteReusableWorkflow {
    std::string URL;  // the server
    std::string Org;
    std::string Repo;
    std::string Filename;
    std::string Ref;

    // URL/Org/Repo.
    std::string CloneURL() const;
};

// uses as owner/repo/.github/workflows/<file>@ref; nothing for another form.
std::optional<RemoteReusableWorkflow> newRemoteReusableWorkflow(const std::string& uses);

}  // namespace quern::runner
