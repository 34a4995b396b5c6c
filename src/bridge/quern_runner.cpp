#include "bridge/quern_runner.h"

#include "bridge/exec_worker.h"

namespace skerrow::bridge {

common::Status QuernRunner::ExecWorker(listener::RunRunner& listener, listener::WorkerContext& worker,
                                       const protocol::AgentJobRequestMessage& message, std::string_view raw) {
    if (!WorkerArgs.empty()) return WorkerRunnerEnvironment::ExecWorker(listener, worker, message, raw);
    bridge::ExecWorker(message, worker);
    switch (worker.JobCompletion()) {
    case listener::Completion::Accepted: return {};
    case listener::Completion::Refused: return common::Fail("the service did not accept the job's result");
    case listener::Completion::NotSent: break;
    }
    return common::Fail("the worker ended without reporting the job's result");
}

}  // namespace skerrow::bridge
