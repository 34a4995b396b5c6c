// What the listener hands a job run when it accepts a job request, and the
// job run of this build.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "common/context.h"
#include "protocol/agent_message_connection.h"
#include "protocol/runner_settings.h"
#include "protocol/task_agent_message.h"
#include "protocol/vss_connection.h"
#include "listener/runner_environment.h"

namespace skerrow::listener {

struct RunRunner;

struct JobRunRequest {
    RunnerEnvironment* Environment = nullptr;
    std::mutex* JobLock = nullptr;  // held while a worker runs
    std::shared_ptr<protocol::VssConnection> Connection;
    RunRunner* Listener = nullptr;
    common::CancelFunc CancelJobContext;  // ends all listening
    // Ended when the service or the operator cancels the job.
    common::Context JobExecution;
    common::CancelFunc CancelJobExecution;
    // Ended by the job run when the job is over; the listener waits for it.
    common::Context JobFinished;
    common::CancelFunc FinishJobRun;
    std::shared_ptr<protocol::AgentMessageConnection> Session;
    protocol::TaskAgentMessage Message;
    protocol::RunnerInstance Instance;
};

// Runs one job to its end on the calling thread; the listener starts it on a
// task of its own.
using JobRunFunction = std::function<void(const JobRunRequest&)>;

// The end of every job run: in once mode the listener is told to stop
// ("Last Job finished, cancel Message loop"); then the job's contexts end.
void EndJobRun(const JobRunRequest& request);

// "%v ( %v ): " with the agent name and registration URL: the prefix of a
// job run's console lines.
std::string JobConsolePrefix(const protocol::RunnerInstance& instance);

// The job run of this build, which has no worker yet: it says so and ends,
// leaving the job to the service (its message is already deleted, so the
// service assigns it again once its own wait ends).
void RunJobWithoutWorker(const JobRunRequest& request);

}  // namespace skerrow::listener
