// The state one call of the listener shares between its tasks.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/tasks.h"
#include "listener/job_run_record.h"
#include "listener/run_runner.h"
#include "listener/runner_environment.h"
#include "protocol/task_agent_session.h"

namespace skerrow::listener {

inline constexpr std::string_view kSessionsFile = "sessions.json";
inline constexpr std::string_view kLegacySessionFile = "session.json";

struct ListenerRun {
    ListenerRun(RunRunner& listener, RunnerEnvironment& environment, const common::Context& jobCancellation);

    RunRunner& Listener;
    RunnerEnvironment& Environment;
    // Derived from the caller's job cancellation context: ending it ends all
    // listening and cancels every job.
    common::Context JobContext;
    common::CancelFunc CancelJobContext;
    // Jobs accepted and not yet finished.
    common::WaitGroup RunningJobs;
    // At most one worker runs at a time.
    std::timed_mutex JobLock;
    // Set when no further job request may run.
    std::atomic<bool> OneJobTaken{false};
    bool Ephemeral = false;

    // The sessions mirrored in "sessions.json"; changed under SessionLock.
    std::mutex SessionLock;
    std::vector<protocol::TaskAgentSession> Sessions;
    // Writes Sessions to "sessions.json"; call under SessionLock.
    common::Status SaveSessions() const;

    // The jobs of "jobrun.json" whose failure is being reported (by job id);
    // changed under UnfinishedLock.
    std::mutex UnfinishedLock;
    std::set<std::string> UnfinishedReports;

    // Job runs and the reporter of an unfinished job; joined when the call ends.
    common::TaskGroup Tasks;

private:
    ListenerRun(RunRunner& listener, RunnerEnvironment& environment,
                std::pair<common::Context, common::CancelFunc> jobContext);
};

// The listener task of one runner for one listening round: 0 when it ended
// normally, 1 when it failed fatally.
int ListenInstance(ListenerRun& run, const protocol::RunnerInstance& instance, bool firstRound,
                   const common::Context& round, const common::CancelFunc& cancelRound);

// Reports a job that an earlier run (or an earlier job run whose end the
// service did not accept) left in "jobrun.json" as failed, retrying in the
// background unless that job is being reported already. Once the service
// accepted the report the file is deleted, if it still holds that job; when
// every retry failed it stays for the next listening round.
void ReportUnfinishedJob(ListenerRun& run, JobRun job, const protocol::VssConnection& connection);

}  // namespace skerrow::listener
