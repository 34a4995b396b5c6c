#include "bridge/quern_runner.h"

#include "bridge/exec_worker.h"

namespace skerrow::bridge {

common::Status QuernRunner::ExecWorker(listener::RunRunner& listener, listener::WorkerContext& worker,
                                       const protocol::AgentJobRequestMessage& message, std::string_view raw) {
    if (!WorkerArgs.empty()) return WorkerRunnerEnvironment::ExecWorker(listener, worker, message, raw);
    bridge::ExecWorker(message, worker);
    return {};
}

}  // namespace skerrow::bridge
