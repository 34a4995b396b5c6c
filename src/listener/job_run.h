// What the listener hands a job run when it accepts a job request, and the
// job run of this build.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "common/context.h"
#include "listener/runner_environment.h"
#include "protocol/agent_message_connection.h"
#include "protocol/runner_settings.h"
#include "protocol/task_agent_message.h"
#include "protocol/vss_connection.h"

namespace skerrow::listener {

struct RunRunner;

struct JobRunRequest {
    RunnerEnvironment* Environment = nullptr;
    std::timed_mutex* JobLock = nullptr;  // held while a worker runs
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

// The job run: takes the job (deciphering the message, or acquiring it from
// the run service), records it in "jobrun.json", renews its lease, opens its
// timeline and hands it to the environment's worker under the job lock.
void RunJob(const JobRunRequest& request);

}  // namespace skerrow::listener
