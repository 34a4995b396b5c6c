/*
 * Runs one accepted job request from message to end. takeJob deciphers the message, or acquires
 * the job from the run service, and RunJob records it in jobrun.json. RunJob then starts a lease
 * renewal thread, sets up the worker context and its live job log, and hands the job to the
 * environment's worker once the job lock is held. WaitingNotice logs while the lock is awaited,
 * and JobLockHolder takes the lock on its own thread so the wait can end when the job is
 * cancelled. Scope guards unwind in reverse: the live log closes, renewal stops and is joined,
 * jobrun.json is removed or kept, and EndJobRun ends the job's contexts last.
 */
#include "listener/job_run.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/scope_exit.h"
#include "common/strings.h"
#include "common/time_format.h"
#include "listener/job_lease.h"
#include "listener/job_run_record.h"
#include "listener/prefix_console.h"
#include "listener/run_runner.h"
#include "listener/worker_context.h"
#include "protocol/agent_message_connection.h"
#include "protocol/timeline_record.h"
#include "protocol/trace_redaction.h"

namespace skerrow::listener {

namespace {

using namespace std::chrono_literals;

// Named in the warning for new-protocol job requests as the place to report failures.
constexpr std::string_view kReportPlace = "https://github.com/skerrow/skerrow/issues";

// Job log lines: "<time with seven fraction digits>Z <message>".
class JobLogFormatter : public common::log::Formatter {
public:
    // One line per entry, with the time at seven fraction digits followed by the message; the
    // entry's level is not written.
    std::string Format(const common::log::Entry& entry) override {
        return common::FormatTimeSeven(entry.time) + " " + entry.message + "\n";
    }
};

// The message and the job it carries, as the job run works with them.
struct AcceptedJob {
    // The decoded job message that the worker runs.
    protocol::AgentJobRequestMessage Message;
    // The plain JSON text of the job message, handed to ExecWorker next to the decoded form; for
    // run-service jobs it is the acquired message, not the request reference.
    std::string Raw;
    // Empty for classic jobs; RunJob uses it to choose the renewal target and the worker's
    // connection.
    std::string RunServiceURL;
};

// Returns nullopt after printing the reason when a step fails, and the caller then only ends the
// job run. A classic request carries the job itself, while a RunnerJobRequest carries a reference
// that acquireJob turns into the job message.
std::optional<AcceptedJob> takeJob(const JobRunRequest& request, PrefixConsole& console) {
    // Decrypted with the listener's message session for this runner.
    auto plain = protocol::Decrypt(request.Message, *request.Session);
    if (!plain) {
        console.Printf("Failed to decode TaskAgentMessage: {}\n", plain.error());
        return std::nullopt;
    }
    // Trace output is redacted before it is printed.
    if (request.Listener->Trace) console.Printf("{}\n", protocol::RedactBody(*plain));

    AcceptedJob job;
    // The message type is compared case-insensitively.
    if (common::EqualFold(request.Message.MessageType, protocol::kRunnerJobRequest)) {
        console.Printf(
            "Warning: TaskAgentMessage.MessageType is {}, which has not been properly tested due to missing access "
            "to test servers of the new protocol before rollout. Please report any failures at {}.\n",
            request.Message.MessageType, kReportPlace);
        protocol::RunnerJobRequestRef ref;
        if (auto status = common::json::Unmarshal(*plain, ref); !status) {
            request.Environment->Printf("fail to unmarshal job request: {}\n", status.error());
        }
        // Acquisition runs under JobFinished, so it stops when the job run is finished.
        auto raw = acquireJob(request.JobFinished, *request.Connection, ref);
        if (!raw) {
            console.Printf("Failed to acquire job: {}\n", raw.error());
            return std::nullopt;
        }
        if (auto status = common::json::Unmarshal(*raw, job.Message); !status) {
            request.Environment->Printf("fail to unmarshal job request: {}\n", status.error());
            return std::nullopt;
        }
        job.Raw = std::move(*raw);
        job.RunServiceURL = ref.RunServiceURL;
        return job;
    }
    if (auto status = common::json::Unmarshal(*plain, job.Message); !status) {
        request.Environment->Printf("fail to unmarshal job request: {}\n", status.error());
        return std::nullopt;
    }
    // Classic jobs keep the decrypted text as their raw message.
    job.Raw = std::move(*plain);
    return job;
}

// Logs "Waiting for runner to complete active job" every second until
// stopped or the job is cancelled.
class WaitingNotice {
public:
    // stop_ is declared before thread_, so it is built before the thread reads it. Its context
    // derives from the job's, so cancelling the job also ends the loop.
    WaitingNotice(std::shared_ptr<common::log::Logger> log, const common::Context& job)
        : stop_(common::Context::WithCancel(job)), thread_([this, log] {
              while (stop_.first.WaitFor(1s)) log->Info("Waiting for runner to complete active job");
          }) {}
    ~WaitingNotice() { Stop(); }
    // The joinable check lets the destructor call this after an explicit Stop without joining
    // twice.
    void Stop() {
        stop_.second();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::pair<common::Context, common::CancelFunc> stop_;
    std::jthread thread_;
};

// Takes the job lock on a task of its own and keeps it until the job is
// over (or the holder goes).
class JobLockHolder {
public:
    // The thread polls try_lock_for every 100 ms so it notices keep_ ending while still waiting.
    // Once it holds the lock it sets held_, wakes waiters and keeps the lock until keep_ ends;
    // unique_lock releases it on return. Members the thread uses are declared before thread_, so
    // they are built first.
    JobLockHolder(std::timed_mutex& lock, const common::Context& finished)
        : keep_(common::Context::WithCancel(finished)), thread_([this, &lock] {
              std::unique_lock held(lock, std::defer_lock);
              while (!held.try_lock_for(100ms)) {
                  if (keep_.first.Done()) return;
              }
              {
                  std::lock_guard state(mutex_);
                  held_ = true;
              }
              changed_.notify_all();
              keep_.first.Wait();
          }) {}
    // Cancelling keep_ before the join is needed, otherwise the thread would wait forever for the
    // lock or on keep_.
    ~JobLockHolder() {
        keep_.second();
        thread_.join();
    }

    // Waits until the lock is held or ctx ends; true when held.
    bool WaitHeld(const common::Context& ctx) {
        // Wakes the wait when ctx ends. Taking mutex_ first keeps the notification from slipping
        // in between the predicate check and the sleep.
        auto registration = ctx.OnDone([this] {
            std::lock_guard state(mutex_);
            changed_.notify_all();
        });
        std::unique_lock state(mutex_);
        changed_.wait(state, [&] { return held_ || ctx.Done(); });
        // False means ctx ended before the lock was taken.
        return held_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::pair<common::Context, common::CancelFunc> keep_;
    std::jthread thread_;
};

}  // namespace

// In once mode the whole listener stops after this job. In every case the job's execution is then
// cancelled and the listener is told the run is over.
void EndJobRun(const JobRunRequest& request) {
    if (request.Listener->Once) {
        PrefixConsole(*request.Environment, request.Instance).Printf("Last Job finished, cancel Message loop\n");
        request.CancelJobContext();
    }
    request.CancelJobExecution();
    request.FinishJobRun();
}

void RunJob(const JobRunRequest& request) {
    PrefixConsole console(*request.Environment, request.Instance);
    // Declared first so it runs last, after every later guard, and also when takeJob fails.
    common::ScopeExit endStep([&request] { EndJobRun(request); });

    auto job = takeJob(request, console);
    if (!job) return;
    const auto& message = job->Message;

    JobRun record{.RequestID = message.RequestID,
                  .JobID = message.JobID,
                  .Plan = message.Plan,
                  .Name = request.Instance.Agent.Name,
                  .RegistrationURL = request.Instance.RegistrationURL,
                  .RunServiceURL = job->RunServiceURL};
    // A failed write only prints: the job still runs, but a crash would then leave no record to
    // report.
    if (auto status = request.Environment->WriteJSON(kJobRunFile, record); !status) {
        console.Printf("INFO: Failed to create jobrun.json: {}\n", status.error());
    }
    // The record goes once the service has the job's end; until then the
    // next listening round (or the next start) reports the job failed. A
    // job without a plan cannot be reported that way.
    bool reported = false;
    // Runs after stopRenewal, since guards unwind in reverse, so renewal has stopped before the
    // record is removed.
    common::ScopeExit removeJobRun([&] {
        if (reported || !record.Plan) {
            (void)request.Environment->Remove(kJobRunFile);
        } else {
            console.Printf(
                "The service has not accepted the end of job '{}': jobrun.json is kept, and the job is "
                "reported failed when the runner listens again\n",
                message.JobDisplayName);
        }
    });

    // Renewal keeps going until JobFinished ends.
    std::jthread renewal([&] {
        renewJobUntilDone(request.JobFinished, job->RunServiceURL, message, *request.Connection, request.Instance,
                          console);
    });
    // FinishJobRun must come before the join: renewJobUntilDone returns only when JobFinished
    // ends, so joining first would block.
    common::ScopeExit stopRenewal([&request, &renewal] {
        request.FinishJobRun();
        renewal.join();
    });

    console.Printf("Running Job '{}'\n", message.JobDisplayName);

    // The worker gets its own shared copy of the message and prints through the prefixed console.
    DefaultWorkerContext worker(std::make_shared<const protocol::AgentJobRequestMessage>(message), request.JobExecution,
                                [&console](std::string_view text) { console.Printf("{}", text); });
    worker.FinishRetryWait = request.Listener->FinishRetryWait;
    // Run-service jobs use a copy of the listener's connection pointed at the run service, so the
    // shared connection keeps its tenant URL.
    if (!job->RunServiceURL.empty()) {
        worker.VssConnection = std::make_shared<protocol::VssConnection>(*request.Connection);
        worker.VssConnection->TenantURL = job->RunServiceURL;
    } else {
        worker.VssConnection = request.Connection;
    }
    worker.Init();
    auto* logger = worker.Logger();
    // Without a logger the job is not handed to a worker. The record is still removed if the
    // worker's completion was accepted.
    if (logger == nullptr) {
        reported = worker.JobCompletion() == Completion::Accepted;
        return;
    }
    // Declared after stopRenewal, so the live log closes before renewal stops.
    common::ScopeExit closeLiveLog([logger] {
        if (logger->Logger) (void)logger->Logger->Close();
    });

    // The first timeline step, ordered 0 and started before the worker runs.
    auto* setup = logger->Append(protocol::CreateTimelineEntry(message.JobID, "__setup_worker", "Set up Worker"));
    setup->Order = 0;
    setup->Start();
    logger->MoveNextExt(true);

    try {
        // Job log entries at debug level and above go into the live log in JobLogFormatter's
        // shape.
        auto jobLog = common::log::Logger::New([logger](std::string_view bytes) { (void)logger->Write(bytes); },
                                               common::log::Level::Debug, std::make_shared<JobLogFormatter>());
        (void)logger->Update();
        jobLog->Infof("Runner Name: {}", request.Instance.Agent.Name);
        jobLog->Infof("Runner OSDescription: {}", common::platform::kOSDescription);
        if (!request.Listener->Version.empty()) jobLog->Infof("Runner Version: {}", request.Listener->Version);

        WaitingNotice notice(jobLog, request.JobExecution);
        JobLockHolder lock(*request.JobLock, request.JobFinished);
        // Once the lock is held the notice stops; if the job is cancelled first, the notice ends
        // with its context.
        if (lock.WaitHeld(request.JobExecution)) notice.Stop();

        auto status = request.Environment->ExecWorker(*request.Listener, worker, message, job->Raw);
        notice.Stop();
        // A worker whose own report was refused is not reported again.
        if (!status && worker.JobCompletion() != Completion::Refused) {
            worker.FailInitJob("Worker Failed", status.error().Message());
        }
        // ExecWorker succeeds only once the service accepted the job's end, so success counts as
        // reported. A failure counts only when the worker's own completion was accepted, for
        // example after FailInitJob above.
        reported = status || worker.JobCompletion() == Completion::Accepted;
        if (status) console.Printf("Finished Job '{}'\n", message.JobDisplayName);
    } catch (const std::exception& crash) {
        // An exception from the worker fails the job like a failed worker, with the exception's
        // message in the report.
        worker.FailInitJob("Worker panicked", std::string("The worker panicked with message: ") + crash.what() + "\n");
        reported = worker.JobCompletion() == Completion::Accepted;
    }
}

}  // namespace skerrow::listener
