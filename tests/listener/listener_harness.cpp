/*
 * Runs a real listener inside the test process against the local service. The constructor
 * configures each named runner by running the binary, then loads the settings file that run wrote.
 * Start runs the listener on a background thread with two cancellable contexts, one for accepting
 * and one for jobs, and WaitForEnd blocks until that thread stores its status.
 * CapturingEnvironment gathers everything the listener writes and wakes waiters on each write, so
 * tests can block until a line appears.
 */
#include "listener/listener_harness.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/json.h"
#include "support/process.h"

namespace skerrow::testing {

void CapturingEnvironment::Write(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        output_ += text;
    }
    // Waiters are notified after the lock is released, so a woken WaitForOutput can take the mutex
    // at once.
    changed_.notify_all();
}

common::Status CapturingEnvironment::ExecWorker(listener::RunRunner& listener, listener::WorkerContext& worker,
                                                const protocol::AgentJobRequestMessage& message, std::string_view raw) {
    // An empty WorkerArgs selects the base RunnerEnvironment path; any worker command selects
    // WorkerRunnerEnvironment's.
    if (WorkerArgs.empty()) return RunnerEnvironment::ExecWorker(listener, worker, message, raw);
    return WorkerRunnerEnvironment::ExecWorker(listener, worker, message, raw);
}

std::string CapturingEnvironment::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

namespace {

int countIn(std::string_view haystack, std::string_view needle) {
    int count = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" is found twice in "aaa".
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace

int CapturingEnvironment::Count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return countIn(output_, text);
}

bool CapturingEnvironment::WaitForOutput(std::string_view text, int count, std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked after every Write notification. It returns true once count
    // occurrences exist, or false when the limit passes first.
    return changed_.wait_for(lock, limit, [&] { return countIn(output_, text) >= count; });
}

ListenerHarness::ListenerHarness(std::vector<std::string> runners)
    : environment_(dir_.Path().string()),
      accepting_(common::Context::Background()),
      jobs_(common::Context::Background()) {
    // A one-second message poll lets queued messages reach a listening runner quickly.
    service_.Admin("PUT", "/_admin/config", R"({"message_poll_seconds": 1})");
    for (const auto& name : runners) {
        Skerrow({"configure", "--url", service_.BaseURL() + "/owner/repo", "--token", service_.RegistrationToken(),
                 "--unattended", "--name", name});
    }
    // The contexts start as Background only so the members can be built; here they become
    // cancellable. The destructor uses cancelJobs_, and stopAccepting_ ends listening.
    std::tie(accepting_, stopAccepting_) = common::Context::WithCancel(common::Context::Background());
    std::tie(jobs_, cancelJobs_) = common::Context::WithCancel(common::Context::Background());
    LoadSettings();
}

ListenerHarness::~ListenerHarness() {
    // The job context is cancelled before joining, so a listener that is still running is asked to
    // stop rather than simply waited on.
    cancelJobs_();
    if (thread_.joinable()) thread_.join();
}

std::string ListenerHarness::Skerrow(const std::vector<std::string>& args, int expectedStatus) {
    ProcessOptions options;
    options.args = args;
    options.workingDirectory = dir_.Path().string();
    // These variables are removed so the configure run sees only the arguments given here.
    options.unsetEnv = {"ACTIONS_RUNNER_INPUT_URL", "ACTIONS_RUNNER_INPUT_TOKEN", "ACTIONS_RUNNER_INPUT_NAME",
                        "ACTIONS_RUNNER_INPUT_JITCONFIG", "SKIP_TLS_CERT_VALIDATION"};
    auto result = RunProcess(SKERROW_BINARY, options);
    EXPECT_EQ(result.status, expectedStatus) << result.output;
    return result.output;
}

void ListenerHarness::LoadSettings() {
    auto status = common::json::ReadJSON(dir_.File("settings.json"), listener_.Settings);
    ASSERT_TRUE(status) << status.error().Message();
}

void ListenerHarness::Start() {
    if (thread_.joinable()) thread_.join();  // a run that ended before
    {
        std::lock_guard lock(mutex_);
        // Cleared so WaitForEnd cannot return the previous run's status.
        result_.reset();
    }
    thread_ = std::jthread([this] {
        auto status = listener_.Run(environment_, accepting_, jobs_);
        {
            std::lock_guard lock(mutex_);
            result_ = std::move(status);
        }
        ended_.notify_all();
    });
}

std::optional<common::Status> ListenerHarness::WaitForEnd(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // Returns the status once the run thread stores it, or an empty optional if the limit passes
    // first.
    ended_.wait_for(lock, limit, [&] { return result_.has_value(); });
    return result_;
}

std::vector<std::pair<std::string, std::string>> ListenerHarness::Sessions() {
    std::vector<std::pair<std::string, std::string>> sessions;
    auto parsed = boost::json::parse(service_.Sessions());
    for (const auto& session : parsed.at("sessions").as_array()) {
        sessions.emplace_back(std::string(session.at("runner").as_string()),
                              std::string(session.at("session_id").as_string()));
    }
    return sessions;
}

}  // namespace skerrow::testing
