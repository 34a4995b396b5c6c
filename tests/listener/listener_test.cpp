// The job listener against the real local Actions service, with job runs
// that the tests give: rounds, stored sessions, once mode, cancellation,
// expired sessions, an unfinished job left by an earlier run, and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "common/json.h"
#include "listener/job_run_record.h"
#include "listener/listener_harness.h"
#include "protocol/agent_message_connection.h"

namespace skerrow {
namespace {

using namespace std::chrono_literals;
using testing::ListenerHarness;

// Tests compare the decrypted body of each delivered job against this exact text, so the service
// must carry it through byte for byte.
constexpr std::string_view kJobBody = R"({"MessageType":"PipelineAgentJobRequest","JobID":"job-1","RequestID":1})";

// Job runs that record what they were given.
class RecordedJobs {
public:
    // Decrypts the message and ends at once.
    listener::JobRunFunction Finishing() {
        // Records the body, then ends the run at once, so the listener sees the job over and can
        // end its round or, in once mode, stop.
        return [this](const listener::JobRunRequest& request) {
            record(request);
            listener::EndJobRun(request);
        };
    }
    // Runs until the job is cancelled.
    listener::JobRunFunction UntilCancelled() {
        // Blocks on the job's execution context until it is cancelled, by a JobCancellation
        // message or by the harness's CancelJobs, then counts that before ending the run.
        return [this](const listener::JobRunRequest& request) {
            record(request);
            request.JobExecution.Wait();
            {
                // The counter changes under the same mutex that WaitForCancelled's predicate
                // reads, and the notify follows, so no wake-up is lost.
                std::lock_guard lock(mutex_);
                ++cancelled_;
            }
            changed_.notify_all();
            listener::EndJobRun(request);
        };
    }

    // Returns true at once if enough bodies are already recorded; otherwise waits up to 30
    // seconds, rechecking after every wake, and gives false on timeout.
    bool WaitForJobs(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return bodies_.size() >= count; });
    }
    bool WaitForCancelled(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return cancelled_ >= count; });
    }
    // Returns a copy taken under the lock, so callers can read while job threads keep recording.
    std::vector<std::string> Bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    // A failed decryption is recorded as text instead of failing here, so a body comparison prints
    // the error message in its expectation output.
    void record(const listener::JobRunRequest& request) {
        auto body = protocol::Decrypt(request.Message, *request.Session);
        {
            std::lock_guard lock(mutex_);
            bodies_.push_back(body ? *body : "decrypt failed: " + body.error().Message());
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> bodies_;
    int cancelled_ = 0;
};

// Linear scan; a runner without a live session yields an empty string, which the tests treat as no
// session.
std::string sessionOf(const std::vector<std::pair<std::string, std::string>>& sessions, const std::string& runner) {
    for (const auto& [name, id] : sessions) {
        if (name == runner) return id;
    }
    return "";
}

TEST(ListenerTest, JobForFirstOfTwoRunnersEndsTheRoundAndItsSessionIsReused) {
    ListenerHarness harness({"r1", "r2"});
    RecordedJobs jobs;
    harness.Listener().JobRun = jobs.Finishing();
    harness.Start();
    auto& env = harness.Environment();
    // Both banners must appear before sessions are read, so both sessions exist at the service.
    ASSERT_TRUE(env.WaitForOutput("Listening for Jobs: r1")) << env.Output();
    ASSERT_TRUE(env.WaitForOutput("Listening for Jobs: r2")) << env.Output();
    auto first = harness.Sessions();
    ASSERT_EQ(first.size(), 2u);

    harness.Service().EnqueueMessage("r1", "PipelineAgentJobRequest", std::string(kJobBody));
    ASSERT_TRUE(jobs.WaitForJobs(1));
    EXPECT_EQ(jobs.Bodies().front(), kJobBody);

    // The second runner's listener ended with the round and ended its
    // session; in the next round it creates a new one while the first
    // runner polls its stored session again.
    ASSERT_TRUE(env.WaitForOutput("Listening for Jobs: r2", 2)) << env.Output();
    EXPECT_EQ(env.Count("Listening for Jobs: r1"), 1) << env.Output();
    auto second = harness.Sessions();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(sessionOf(second, "r1"), sessionOf(first, "r1"));
    EXPECT_NE(sessionOf(second, "r2"), sessionOf(first, "r2"));

    // With no job running, stopping acceptance lets Run return successfully and end every session,
    // which the empty session list afterwards confirms.
    harness.StopAccepting();
    auto result = harness.WaitForEnd();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error().Message();
    EXPECT_TRUE(harness.Sessions().empty());
    EXPECT_EQ(jobs.Bodies().size(), 1u);
}

// In once mode the listener cancels its own message loop after the single job, so WaitForEnd
// returns with no StopAccepting or CancelJobs.
TEST(ListenerTest, OnceRunsOneJobAndEndsItsSession) {
    ListenerHarness harness({"r1"});
    RecordedJobs jobs;
    harness.Listener().JobRun = jobs.Finishing();
    harness.Listener().Once = true;
    harness.Start();
    ASSERT_TRUE(harness.Environment().WaitForOutput("Listening for Jobs: r1"));
    harness.Service().EnqueueMessage("r1", "PipelineAgentJobRequest", std::string(kJobBody));

    auto result = harness.WaitForEnd();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error().Message();
    EXPECT_EQ(jobs.Bodies().size(), 1u);
    auto output = harness.Environment().Output();
    EXPECT_NE(output.find("Last Job finished, cancel Message loop"), std::string::npos) << output;
    EXPECT_TRUE(harness.Sessions().empty());
}

TEST(ListenerTest, MessagesWhileIdleAndWhileAJobRuns) {
    ListenerHarness harness({"r1"});
    RecordedJobs jobs;
    harness.Listener().JobRun = jobs.UntilCancelled();
    harness.Start();
    auto& env = harness.Environment();
    ASSERT_TRUE(env.WaitForOutput("Listening for Jobs: r1"));

    // Nothing runs: a cancellation is no job request and is ignored.
    harness.Service().EnqueueMessage("r1", "JobCancellation", "{}");
    ASSERT_TRUE(env.WaitForOutput("Ignoring incoming message of type: JobCancellation")) << env.Output();

    harness.Service().EnqueueMessage("r1", "PipelineAgentJobRequest", std::string(kJobBody));
    ASSERT_TRUE(jobs.WaitForJobs(1));
    // The first job is blocked in UntilCancelled, so this cancellation reaches the running job and
    // wakes its Wait.
    harness.Service().EnqueueMessage("r1", "JobCancellation", "{}");
    ASSERT_TRUE(jobs.WaitForCancelled(1)) << env.Output();
    EXPECT_NE(env.Output().find("JobCancellation request received, cancel running job"), std::string::npos);

    // Any other message is held until the job is over, then let go.
    harness.Service().EnqueueMessage("r1", "PipelineAgentJobRequest", std::string(kJobBody));
    ASSERT_TRUE(jobs.WaitForJobs(2));
    harness.Service().EnqueueMessage("r1", "SomethingNew", "{}");
    ASSERT_TRUE(env.WaitForOutput("Wait for worker to finish current job", 2)) << env.Output();
    EXPECT_NE(env.Output().find("Received message, while still executing a job, of type: SomethingNew"),
              std::string::npos);
    // Cancelling the second job lets the held SomethingNew message through; it is then ignored,
    // and the run still ends with success.
    harness.CancelJobs();
    ASSERT_TRUE(jobs.WaitForCancelled(2));
    auto result = harness.WaitForEnd();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_NE(env.Output().find("Ignoring incoming message of type: SomethingNew"), std::string::npos) << env.Output();
}

TEST(ListenerTest, ExpiredSessionIsCreatedAgain) {
    ListenerHarness harness({"r1"});
    harness.Start();
    auto& env = harness.Environment();
    ASSERT_TRUE(env.WaitForOutput("Listening for Jobs: r1"));
    auto before = sessionOf(harness.Sessions(), "r1");

    // After the service expires the session, the listener logs the failed poll, creates a new
    // session and prints its banner a second time.
    harness.Service().ExpireSession("r1");
    ASSERT_TRUE(env.WaitForOutput("Failed to get message, Session expired: ")) << env.Output();
    ASSERT_TRUE(env.WaitForOutput("Listening for Jobs: r1", 2)) << env.Output();
    auto after = sessionOf(harness.Sessions(), "r1");
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);

    // Stopping while idle ends listening at once and ends the session.
    auto stopped = std::chrono::steady_clock::now();
    harness.StopAccepting();
    auto result = harness.WaitForEnd();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);
    EXPECT_TRUE(harness.Sessions().empty());
}

// A jobrun.json record in the working directory stands for a job an earlier run left unfinished;
// on start the listener reports it completed as Failed to the service and deletes the file.
TEST(ListenerTest, UnfinishedJobOfAnEarlierRunIsReportedFailed) {
    ListenerHarness harness({"r1"});
    listener::JobRun stuck;
    stuck.RequestID = 7;
    stuck.JobID = "job-7";
    stuck.Plan = protocol::TaskOrchestrationPlanReference{.ScopeIdentifier = "scope-7",
                                                          .PlanID = "plan-7",
                                                          .PlanType = "actions",
                                                          .Version = 1};
    stuck.Name = "r1";
    // Copying the registration URL from the loaded settings makes the record name the same runner
    // instance the listener is configured with.
    stuck.RegistrationURL = harness.Listener().Settings.Instances.at(0).RegistrationURL;
    ASSERT_TRUE(common::json::WriteJSON(harness.Dir().File("jobrun.json"), stuck));

    harness.Start();
    auto& env = harness.Environment();
    ASSERT_TRUE(env.WaitForOutput("Finished previous stuck job with Status Failed")) << env.Output();
    EXPECT_FALSE(harness.Dir().Exists("jobrun.json"));
    auto job = harness.Service().Admin("GET", "/_admin/jobs/plan-7");
    EXPECT_NE(job.find("JobCompleted"), std::string::npos) << job;
    EXPECT_NE(job.find("Failed"), std::string::npos) << job;

    // Nothing else ends this run, so CancelJobs makes Run return and the harness thread can
    // finish.
    harness.CancelJobs();
    ASSERT_TRUE(harness.WaitForEnd());
}

// A real session is created with the runner's own key outside the listener and stored in
// sessions.json, as an earlier process would leave it; the listener must end it before creating
// its own, so one session with a different id remains.
TEST(ListenerTest, SessionsLeftByAnEarlierProcessAreEndedFirst) {
    ListenerHarness harness({"r1"});
    auto instance = harness.Listener().Settings.Instances.at(0);
    // The key must exist before it is copied into the connection used to create the stale session.
    ASSERT_TRUE(instance.EnsurePKey());
    auto connection = std::make_shared<protocol::VssConnection>();
    connection->TenantURL = instance.Auth->TenantURL;
    connection->PoolID = instance.PoolID;
    connection->TaskAgent = instance.Agent;
    connection->Key = instance.PKey;
    auto stale = protocol::CreateSession(common::Context::Background(), connection);
    ASSERT_TRUE(stale) << stale.error().Message();
    std::vector<protocol::TaskAgentSession> stored{(*stale)->TaskAgentSession};
    ASSERT_TRUE(common::json::WriteJSON(harness.Dir().File("sessions.json"), stored));

    harness.Start();
    ASSERT_TRUE(harness.Environment().WaitForOutput("Listening for Jobs: r1")) << harness.Environment().Output();
    auto sessions = harness.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_NE(sessions[0].second, (*stale)->TaskAgentSession.SessionID);
    harness.CancelJobs();
    ASSERT_TRUE(harness.WaitForEnd());
}

// Truncated JSON in sessions.json must not stop the listener: reaching the listening banner shows
// the file was skipped rather than failing Run.
TEST(ListenerTest, CorruptSessionsFileIsIgnored) {
    ListenerHarness harness({"r1"});
    harness.Dir().Write("sessions.json", "[{\"SessionID\": 42");
    harness.Start();
    ASSERT_TRUE(harness.Environment().WaitForOutput("Listening for Jobs: r1")) << harness.Environment().Output();
    harness.CancelJobs();
    ASSERT_TRUE(harness.WaitForEnd());
}

}  // namespace
}  // namespace skerrow
