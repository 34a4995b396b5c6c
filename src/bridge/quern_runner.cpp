/*
 * Runs a job either through the base environment's external worker, when worker arguments are set,
 * or in this process. For an in-process job, the worker context's completion state becomes the
 * returned status. It also sweeps the job directories left behind in the engine's action cache.
 */
#include "bridge/quern_runner.h"

#include "bridge/exec_worker.h"
#include "common/console.h"
#include "common/memory.h"
#include "quern/host/job_layout.h"
#include "quern/runner/job/config.h"

namespace skerrow::bridge {

common::Status QuernRunner::ExecWorker(listener::RunRunner& listener, listener::WorkerContext& worker,
                                       const protocol::AgentJobRequestMessage& message, std::string_view raw) {
    // Any worker argument sends the job to the base class's external worker path.
    if (!WorkerArgs.empty()) return WorkerRunnerEnvironment::ExecWorker(listener, worker, message, raw);
    bridge::ExecWorker(message, worker);
    // A chatty job's buffers are gone: the idle runner gives their memory back.
    common::ReleaseFreeMemory();
    // Only Accepted succeeds. Refused has its own message, while NotSent, and any value the switch
    // does not name, falls through to the generic failure below.
    switch (worker.JobCompletion()) {
    case listener::Completion::Accepted: return {};
    case listener::Completion::Refused: return common::Fail("the service did not accept the job's result");
    case listener::Completion::NotSent: break;
    }
    return common::Fail("the worker ended without reporting the job's result");
}

void QuernRunner::RemoveStaleJobDirectories() const {
    // The jobs' configuration names no cache directory of its own.
    auto stale = quern::host::RemoveStaleJobDirectories(quern::runner::ActionCacheDir(quern::runner::Config{}));
    // Removals and failures are both printed and nothing is returned, so the sweep never stops the
    // caller.
    for (const auto& dir : stale.Removed) common::Printf("Removed the directory of an unfinished job: {}\n", dir);
    for (const auto& failure : stale.Failures) {
        common::Printf("Cannot remove the directory of an unfinished job: {}\n", failure);
    }
}

}  // namespace skerrow::bridge
