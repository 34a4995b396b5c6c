// The runner environment of the run command: jobs run in this process with
// the engine, or in an external worker when worker arguments are given.
#pragma once

#include "listener/worker_launcher.h"

namespace skerrow::bridge {

class QuernRunner : public listener::WorkerRunnerEnvironment {
public:
    using WorkerRunnerEnvironment::WorkerRunnerEnvironment;

    // Succeeds once the service accepted the job's result: in process when
    // the worker context's completion was accepted, in an external worker
    // when it exits with status 0.
    common::Status ExecWorker(listener::RunRunner& listener, listener::WorkerContext& worker,
                              const protocol::AgentJobRequestMessage& message, std::string_view raw) override;

    // Removes the job directories that jobs left behind in the engine's
    // cache when their process ended before them (a crash, a kill), and
    // says so on standard output; directories of jobs still running in
    // any process stay (quern::host::RemoveStaleJobDirectories).
    void RemoveStaleJobDirectories() const;
};

}  // namespace skerrow::bridge
