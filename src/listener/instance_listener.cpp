/*
 * Runs one registered runner's listener for one round. The listener builds its own connection from
 * the instance's data, reports a job left unfinished by an earlier process, and then deletes or
 * adopts stored sessions. After that it polls for messages, creating a session when needed. Job
 * requests go to background tasks, one at a time, while the listener keeps polling for
 * cancellations. ListenerRun holds the state shared with other listeners: the Sessions list
 * guarded by SessionLock and saved to disk, OneJobTaken, the task group and the running-job count.
 * Listen returns 0 when the round ends or is cancelled and 1 on a fatal condition; the destructor
 * ends the session in every case.
 */
#include <chrono>
#include <memory>
#include <optional>

#include "common/http.h"
#include "common/strings.h"
#include "listener/job_run.h"
#include "listener/job_run_record.h"
#include "listener/listener_run.h"
#include "protocol/agent_message_connection.h"

namespace skerrow::listener {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::AgentMessageConnection;
using protocol::TaskAgentMessage;

// A failed session creation waits 30 s, and a failed poll waits 10 s.
constexpr auto kSessionRetry = 30s;
constexpr auto kPollRetry = 10s;
// A session with no good poll for over five minutes is replaced.
constexpr auto kSessionMaxIdle = 5min;
// Each session deletion may take at most 60 s.
constexpr auto kSessionDeleteLimit = 60s;

// Both job request types count, compared without regard to case.
bool isJobRequest(const TaskAgentMessage& message) {
    return common::EqualFold(message.MessageType, protocol::kPipelineAgentJobRequest) ||
           common::EqualFold(message.MessageType, protocol::kRunnerJobRequest);
}

// The service no longer knows the runner: the token exchange refuses its
// credentials, or the service answers that its agent does not exist. Decided
// on the answers' status and the error or exception they name, never on
// words of a body (a proxy's error page may say "Not Found").
bool runnerRemoved(const common::Error& error) { return error.Is(common::ErrorKind::NotExist); }

// Runners match on name and public key only.
bool sameRunner(const protocol::TaskAgent& a, const protocol::TaskAgent& b) {
    return a.Name == b.Name && a.Authorization.PublicKey == b.Authorization.PublicKey;
}

// Each listener gets a fresh HTTP client; TenantURL is set only when the instance has Auth.
std::shared_ptr<protocol::VssConnection> connect(const ListenerRun& run, const protocol::RunnerInstance& instance) {
    auto connection = std::make_shared<protocol::VssConnection>();
    connection->Client = std::make_shared<common::http::Client>();
    if (instance.Auth) connection->TenantURL = instance.Auth->TenantURL;
    connection->PoolID = instance.PoolID;
    connection->TaskAgent = instance.Agent;
    connection->Key = instance.PKey;
    connection->Trace = run.Listener.Trace;
    return connection;
}

// One runner's listener for one round.
class InstanceListener {
public:
    InstanceListener(ListenerRun& run, const protocol::RunnerInstance& instance, const common::Context& round,
                     const common::CancelFunc& cancelRound)
        : run_(run),
          env_(run.Environment),
          instance_(instance),
          round_(round),
          cancelRound_(cancelRound),
          connection_(connect(run, instance)) {}

    // Ending the session here covers every return path of Listen.
    ~InstanceListener() { endSession(); }

    int Listen(bool firstRound);

private:
    void takeStoredSessions(bool firstRound);
    // Ends the current session at the service and forgets it.
    void endSession();
    // Creates a session when there is none or the last good poll is too long
    // ago; gives the status to return with when the listener must end.
    std::optional<int> ensureSession(Clock::time_point lastGoodPoll);
    // Runs jobs while job requests come in; gives the message left in hand.
    std::optional<TaskAgentMessage> runJobs(TaskAgentMessage message);

    ListenerRun& run_;
    RunnerEnvironment& env_;
    const protocol::RunnerInstance& instance_;
    common::Context round_;
    common::CancelFunc cancelRound_;
    std::shared_ptr<protocol::VssConnection> connection_;
    std::shared_ptr<AgentMessageConnection> session_;
};

// On the first round, matching stored sessions belong to a dead process and are deleted; on later
// rounds they are adopted.
void InstanceListener::takeStoredSessions(bool firstRound) {
    std::lock_guard lock(run_.SessionLock);
    bool dropped = false;
    for (auto it = run_.Sessions.begin(); it != run_.Sessions.end();) {
        if (!sameRunner(it->Agent, instance_.Agent)) {
            ++it;
            continue;
        }
        std::shared_ptr<AgentMessageConnection> stored = protocol::LoadSession(connection_, *it);
        if (!firstRound) {
            session_ = std::move(stored);
            ++it;
            continue;
        }
        // Sessions left by an earlier process: nobody polls them any more.
        auto [ctx, cancel] = common::Context::WithTimeout(round_, kSessionDeleteLimit);
        // A failed deletion is only printed, and the entry is still erased.
        if (auto status = stored->Delete(ctx); !status) env_.Printf("failed to delete session: {}", status.error());
        cancel();
        it = run_.Sessions.erase(it);
        dropped = true;
    }
    // sessions.json is rewritten only when an entry was erased.
    if (dropped) {
        if (auto status = run_.SaveSessions(); !status) {
            env_.Printf("failed to save sessions.json: {}\n", status.error());
        }
    }
}

void InstanceListener::endSession() {
    if (!session_) return;
    // The timeout derives from Background so the deletion still runs after the round is cancelled,
    // as it is when called from the destructor.
    auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), kSessionDeleteLimit);
    auto status = session_->Delete(ctx);
    cancel();
    if (!status) {
        env_.Printf("WARNING: Failed to delete active session: {}\n", status.error());
        // On failure session_ and its stored entry are kept.
        return;
    }
    std::lock_guard lock(run_.SessionLock);
    // Stored entries are matched by session id.
    std::erase_if(run_.Sessions, [&](const protocol::TaskAgentSession& stored) {
        return stored.SessionID == session_->TaskAgentSession.SessionID;
    });
    if (auto saved = run_.SaveSessions(); !saved) env_.Printf("failed to save sessions.json");
    session_.reset();
}

std::optional<int> InstanceListener::ensureSession(Clock::time_point lastGoodPoll) {
    // With a session and a last good poll 4 minutes ago, nothing is done; at 6 minutes the session
    // is replaced.
    if (session_ && Clock::now() - lastGoodPoll <= kSessionMaxIdle) return std::nullopt;
    endSession();
    // Needed because endSession keeps session_ when its delete fails.
    session_.reset();
    const auto& name = instance_.Agent.Name;
    const auto& url = instance_.RegistrationURL;
    auto created = protocol::CreateSession(round_, connection_);
    if (!created) {
        const auto& error = created.error();
        // Cancellation means the round is over, which is a normal end.
        if (error.Is(common::ErrorKind::Cancelled) || round_.Done()) return 0;
        if (runnerRemoved(error)) {
            env_.Printf(
                "Fatal: It looks like this runner has been removed from GitHub, Failed to recreate Session for {} "
                "( {} ): {}\n",
                name, url, error);
            // 1 makes the caller stop this runner for good.
            return 1;
        }
        env_.Printf("Failed to recreate Session for {} ( {} ), waiting {} sec before retry: {}\n", name, url,
                    kSessionRetry.count(), error);
        // A false WaitFor means the round ended while waiting; otherwise the caller loops and
        // tries again.
        if (!round_.WaitFor(kSessionRetry)) return 0;
        return std::nullopt;
    }
    session_ = std::move(*created);
    std::lock_guard lock(run_.SessionLock);
    // Recorded on disk so that a later process can delete this session in its first round.
    run_.Sessions.push_back(session_->TaskAgentSession);
    if (auto status = run_.SaveSessions(); !status) {
        env_.Printf("error: {}\n", status.error());
    } else {
        env_.Printf("Listening for Jobs: {} ( {} )\n", name, url);
    }
    return std::nullopt;
}

std::optional<TaskAgentMessage> InstanceListener::runJobs(TaskAgentMessage message) {
    std::optional<TaskAgentMessage> inHand = std::move(message);
    // Runs job after job while the message in hand is a job request; in once mode the flag set
    // below stops a second one.
    while (inHand && isJobRequest(*inHand) && !run_.OneJobTaken) {
        if (run_.Listener.Once) run_.OneJobTaken = true;
        // finished derives from Background so only the job run, not a cancelled job context,
        // signals it; execution derives from the shared job context.
        auto [finished, finishJobRun] = common::Context::WithCancel(common::Context::Background());
        auto [execution, cancelExecution] = common::Context::WithCancel(run_.JobContext);
        // Counted before the task starts so a waiter cannot miss it.
        run_.RunningJobs.Add();
        JobRunRequest request{.Environment = &env_,
                              .JobLock = &run_.JobLock,
                              .Connection = connection_,
                              .Listener = &run_.Listener,
                              .CancelJobContext = run_.CancelJobContext,
                              .JobExecution = execution,
                              .CancelJobExecution = cancelExecution,
                              .JobFinished = finished,
                              .FinishJobRun = finishJobRun,
                              .Session = session_,
                              .Message = std::move(*inHand),
                              .Instance = instance_};
        // run is captured by reference, so the ListenerRun must outlive the task.
        run_.Tasks.Go([&run = run_, request = std::move(request)] {
            run.Listener.JobRun(request);
            // A job run ends its contexts itself; this keeps the count right
            // should one forget.
            request.CancelJobExecution();
            request.FinishJobRun();
            run.RunningJobs.Done();
        });
        // Emptied so the loop ends unless the poll below brings a message to keep.
        inHand.reset();

        session_->Status = protocol::kStatusBusy;
        // Polls while the job runs, bounded by the job's execution context.
        auto next = session_->GetNextMessage(execution);
        // A failed poll leaves nothing in hand, so the loop ends and null is returned.
        if (!next) continue;
        // The message was removed from the queue (or acknowledged) as it
        // came in.
        if (run_.OneJobTaken && isJobRequest(*next)) {
            env_.Printf(
                "Skip deleting the duplicated job request, we hope that the actions service reschedules your job to "
                "a different runner\n");
        }
        if (common::EqualFold(next->MessageType, protocol::kJobCancellation)) {
            env_.Printf("JobCancellation request received, cancel running job\n");
            // Only the job's execution is cancelled; inHand stays empty, so the loop ends after
            // the job finishes.
            cancelExecution();
        } else {
            env_.Printf("Received message, while still executing a job, of type: {}\n", next->MessageType);
            // Kept in hand: a job request runs after the current job unless OneJobTaken, and any
            // other type is returned to Listen.
            inHand = std::move(*next);
        }
        env_.Printf("Wait for worker to finish current job\n");
        // Jobs run one at a time: the next one starts only after this job's run ends.
        finished.Wait();
    }
    return inHand;
}

int InstanceListener::Listen(bool firstRound) {
    // A job record left on disk from an earlier run.
    if (JobRun stuck; env_.ReadJSON(kJobRunFile, stuck)) {
        bool ours = stuck.RegistrationURL == instance_.RegistrationURL && stuck.Name == instance_.Agent.Name;
        // A record that does not name this runner is still taken when only one instance is
        // configured and the record has a plan and no run service URL.
        bool only = run_.Listener.Settings.Instances.size() == 1 && stuck.Plan && stuck.RunServiceURL.empty();
        if (ours || only) ReportUnfinishedJob(run_, std::move(stuck), *connection_);
    }
    takeStoredSessions(firstRound);

    auto lastGoodPoll = Clock::now();
    while (!round_.Done()) {
        if (auto outcome = ensureSession(lastGoodPoll)) return *outcome;
        // No session yet after a retry wait, so the loop starts over and tries again.
        if (!session_) continue;

        session_->Status = protocol::kStatusOnline;
        auto message = session_->GetSingleMessage(round_);
        if (!message) {
            const auto& error = message.error();
            if (error.Is(common::ErrorKind::Cancelled) || round_.Done()) return 0;
            if (error.Is(common::ErrorKind::EndOfData)) {
                // An empty poll still proves the session works.
                lastGoodPoll = Clock::now();
            } else if (error.Contains("TaskAgentSessionExpiredException")) {
                env_.Printf("Failed to get message, Session expired: {}\n", error);
                // Dropping the session makes the next ensureSession create a new one.
                session_.reset();
            } else if (error.Contains("AccessDeniedException")) {
                env_.Printf(
                    "Failed to get message, GitHub has rejected our authorization, recreate Session "
                    "earlier: {}\n",
                    error);
                session_.reset();
            } else {
                env_.Printf("Failed to get message, waiting {} sec before retry: {}\n", kPollRetry.count(), error);
                // If the round ends during the wait, the listener ends normally.
                if (!round_.WaitFor(kPollRetry)) return 0;
            }
            continue;
        }
        lastGoodPoll = Clock::now();
        if (run_.OneJobTaken && isJobRequest(*message)) {
            env_.Printf("Received a second job, but running in run once mode abort\n");
            // In once mode a second job request ends the listener with 1.
            return 1;
        }
        // Messages are deleted from the queue before they are handled; one that cannot be deleted
        // is skipped.
        if (auto status = session_->DeleteMessage(common::Context::Background(), *message); !status) {
            env_.Printf("Failed to delete Message\n");
            continue;
        }
        if (auto status = protocol::FetchBrokerIfNeeded(*message, round_, *session_); !status) continue;

        std::optional<TaskAgentMessage> inHand = std::move(*message);
        if (isJobRequest(*inHand)) {
            // The round's cancel function is called as soon as a job request is in hand, before
            // the job runs.
            cancelRound_();
            inHand = runJobs(std::move(*inHand));
            // Dropping the session makes the next ensureSession create a new one; only a once-mode
            // runner that is not ephemeral keeps it.
            if (!run_.Listener.Once || run_.Ephemeral) session_.reset();
        }
        // Messages of other types are only logged.
        if (inHand) env_.Printf("Ignoring incoming message of type: {}\n", inHand->MessageType);
    }
    return 0;
}

}  // namespace

// The listener lives for this call only, so its session ends when Listen returns.
int ListenInstance(ListenerRun& run, const protocol::RunnerInstance& instance, bool firstRound,
                   const common::Context& round, const common::CancelFunc& cancelRound) {
    InstanceListener listener(run, instance, round, cancelRound);
    return listener.Listen(firstRound);
}

}  // namespace skerrow::listener
