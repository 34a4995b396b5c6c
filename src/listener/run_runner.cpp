/*
 * Drives the listener. RunRunner::Run checks every private key, builds the shared ListenerRun,
 * loads stored sessions and then runs listening rounds, each with one ListenInstance task per
 * runner instance. After a round it waits for running jobs and starts another round unless the job
 * context ended, a job is still running, or once mode is set. On its own thread, watchStop turns
 * an operator's stop request into either the end of the job context or once mode. Ephemeral
 * runners that took a job remove their settings and sessions before Run waits for everything to
 * end.
 */
#include "listener/run_runner.h"

#include <thread>

#include "listener/listener_run.h"

namespace skerrow::listener {

namespace {

using namespace std::chrono_literals;

// Stops listening at once when the operator asks to stop taking jobs while
// none runs; with a job running, lets it finish and takes no further one.
void watchStop(ListenerRun& run, const common::Context& accepting) {
    // either ends when the job context or accepting ends, whichever comes first.
    auto [either, endEither] = common::Context::WithCancel(run.JobContext);
    // The registration keeps the callback attached until the function returns.
    auto registration = accepting.OnDone(endEither);
    either.Wait();
    endEither();
    // Job cancellation already ends everything.
    if (run.JobContext.Done()) return;
    // With no job running, or one that finishes within 100 ms, listening stops now.
    if (run.RunningJobs.Count() == 0 || run.RunningJobs.WaitFor(100ms)) {
        run.CancelJobContext();
        return;
    }
    // Otherwise the running job may finish, but no further job is taken.
    run.Listener.Once = true;
    run.OneJobTaken = true;
}

// Takes the sessions of "sessions.json", and the one of an older version's
// "session.json" into it.
void loadStoredSessions(ListenerRun& run) {
    auto& env = run.Environment;
    // A missing or unreadable file leaves no sessions, and partly read ones are cleared.
    if (auto status = env.ReadJSON(kSessionsFile, run.Sessions); !status) {
        run.Sessions.clear();
        if (run.Listener.Trace) env.Printf("sessions.json is corrupted or does not exist: {}\n", status.error());
    }
    protocol::TaskAgentSession legacy;
    if (auto status = env.ReadJSON(kLegacySessionFile, legacy); !status) {
        if (run.Listener.Trace) env.Printf("session.json is corrupted or does not exist: {}\n", status.error());
        return;
    }
    // This runs before any listener task starts, so SaveSessions needs no SessionLock here.
    run.Sessions.push_back(std::move(legacy));
    if (auto status = run.SaveSessions(); !status) {
        env.Printf("Warning: Cannot write sessions.json: {}\n", status.error());
    }
    if (auto status = env.Remove(kLegacySessionFile); !status) {
        env.Printf("Warning: Cannot delete session.json: {}\n", status.error());
    }
}

}  // namespace

ListenerRun::ListenerRun(RunRunner& listener, RunnerEnvironment& environment, const common::Context& jobCancellation)
    : ListenerRun(listener, environment, common::Context::WithCancel(jobCancellation)) {}

ListenerRun::ListenerRun(RunRunner& listener, RunnerEnvironment& environment,
                         std::pair<common::Context, common::CancelFunc> jobContext)
    : Listener(listener),
      Environment(environment),
      JobContext(std::move(jobContext.first)),
      CancelJobContext(std::move(jobContext.second)) {}

common::Status ListenerRun::SaveSessions() const { return Environment.WriteJSON(kSessionsFile, Sessions); }

common::Status RunRunner::Run(RunnerEnvironment& environment, const common::Context& accepting,
                              const common::Context& jobCancellation) {
    // Every key is checked before any state is built, so a bad key fails the call at once.
    for (auto& instance : Settings.Instances) {
        if (auto status = instance.EnsurePKey(); !status) return status;
    }
    ListenerRun run(*this, environment, jobCancellation);
    // The watcher starts before the empty-settings check, so that branch cancels the job context;
    // watchStop then returns and the jthread can be joined.
    std::jthread stopWatcher([&run, &accepting] { watchStop(run, accepting); });
    if (Settings.Instances.empty()) {
        run.CancelJobContext();
        return common::Fail("please configure the runner");
    }
    // Only a single ephemeral instance makes the run ephemeral, and that implies once mode.
    run.Ephemeral = Settings.Instances.size() == 1 && Settings.Instances.front().Agent.Ephemeral;
    if (run.Ephemeral) Once = true;
    loadStoredSessions(run);

    bool fatal = false;
    for (bool first = true;; first = false) {
        auto [round, cancelRound] = common::Context::WithCancel(run.JobContext);
        std::atomic<bool> roundFatal{false};
        {
            common::TaskGroup listeners;
            for (const auto& instance : Settings.Instances) {
                // Each listener gets its own copies of the round context and canceller; any
                // non-zero result marks the round fatal.
                listeners.Go([&, round = round, cancelRound = cancelRound] {
                    if (ListenInstance(run, instance, first, round, cancelRound) != 0) roundFatal = true;
                });
            }
        }
        // Ends whatever the listeners left running in this round.
        cancelRound();
        if (roundFatal) {
            fatal = true;
            break;
        }
        // Waits for the round's jobs unless the job context ends first. A count above zero
        // afterwards means that wait was cut short.
        run.RunningJobs.Wait(run.JobContext);
        // A cancelled job context ends listening: another round would end at
        // once, again and again.
        if (run.JobContext.Done() || run.RunningJobs.Count() != 0 || Once) break;
    }

    // An ephemeral runner that took a job removes settings.json and sessions.json; failures only
    // print a warning.
    if (run.Ephemeral && run.OneJobTaken) {
        if (auto status = environment.Remove("settings.json"); !status) {
            environment.Printf("Warning: Cannot delete settings.json after ephemeral exit: {}\n", status.error());
        }
        if (auto status = environment.Remove(kSessionsFile); !status) {
            environment.Printf("Warning: Cannot delete sessions.json after ephemeral exit: {}\n", status.error());
        }
    }
    // Order: jobs finish, the job context ends and releases watchStop, the watcher is joined, and
    // then background tasks such as unfinished-job reports are waited for.
    run.RunningJobs.Wait();
    run.CancelJobContext();
    stopWatcher.join();
    run.Tasks.Wait();
    if (fatal) return common::Fail("fatal error, see log");
    return {};
}

}  // namespace skerrow::listener
