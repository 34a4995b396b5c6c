// A job listener running in the test's process against the real local
// Actions service: runners configured with the real skerrow binary, operator
// output captured, and a job run that the test gives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/context.h"
#include "listener/run_runner.h"
#include "listener/worker_launcher.h"
#include "support/devservice_fixture.h"
#include "support/temp_dir.h"

namespace skerrow::testing {

// Runs jobs in the runner process, or through WorkerArgs when they are set.
class CapturingEnvironment : public listener::WorkerRunnerEnvironment {
public:
    using WorkerRunnerEnvironment::WorkerRunnerEnvironment;

    void Write(std::string_view text) override;
    common::Status ExecWorker(listener::RunRunner& listener, listener::WorkerContext& worker,
                              const protocol::AgentJobRequestMessage& message, std::string_view raw) override;
    std::string Output() const;
    // Waits until the output holds text count times; false after the limit.
    bool WaitForOutput(std::string_view text, int count = 1,
                       std::chrono::seconds limit = std::chrono::seconds(30)) const;
    int Count(std::string_view text) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string output_;
};

class ListenerHarness {
public:
    // A devservice that holds polls for a second, and the named runners
    // configured in a fresh working directory.
    explicit ListenerHarness(std::vector<std::string> runners);
    ~ListenerHarness();

    DevService& Service() { return service_; }
    const TempDir& Dir() const { return dir_; }
    CapturingEnvironment& Environment() { return environment_; }
    listener::RunRunner& Listener() { return listener_; }

    // Runs the real binary in the working directory.
    std::string Skerrow(const std::vector<std::string>& args, int expectedStatus = 0);
    // Loads settings.json into the listener.
    void LoadSettings();

    // Runs the listener on a thread of its own; again after an earlier run ended.
    void Start();
    // Waits for Run to return and gives its outcome; nothing after the limit.
    std::optional<common::Status> WaitForEnd(std::chrono::seconds limit = std::chrono::seconds(60));
    void StopAccepting() { stopAccepting_(); }
    void CancelJobs() { cancelJobs_(); }

    // The live sessions at the service: (runner name, session id).
    std::vector<std::pair<std::string, std::string>> Sessions();

private:
    DevService service_;
    TempDir dir_;
    CapturingEnvironment environment_;
    listener::RunRunner listener_;
    common::Context accepting_;
    common::CancelFunc stopAccepting_;
    common::Context jobs_;
    common::CancelFunc cancelJobs_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<common::Status> result_;
    std::jthread thread_;
};

}  // namespace skerrow::testing
