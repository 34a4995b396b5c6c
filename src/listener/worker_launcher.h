// Runs each job in a child process started from the operator's worker
// arguments (normally the runner's own `worker` command), fed with the job on
// its standard input; the child reports the job to the service itself.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "listener/runner_environment.h"

namespace skerrow::listener {

class WorkerRunnerEnvironment : public RunnerEnvironment {
public:
    using RunnerEnvironment::RunnerEnvironment;

    // The program and its arguments.
    std::vector<std::string> WorkerArgs;
    // How long a cancelled child has to end on its own before it is killed.
    std::chrono::milliseconds CancelGrace = std::chrono::minutes(5);

    // Hands the job over to the child and waits for it. Status 0 means the
    // child reported the job and the service accepted it ("skerrow worker"
    // exits with 1 otherwise); "failed to execute worker: N" when it ends
    // with status N (-1 for a signal), and the runner reports the job.
    common::Status ExecWorker(RunRunner& listener, WorkerContext& worker,
                              const protocol::AgentJobRequestMessage& message, std::string_view raw) override;
};

}  // namespace skerrow::listener
