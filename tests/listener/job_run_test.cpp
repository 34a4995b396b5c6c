// A job run against the real local Actions service: a classic job request
// taken by the listener, its timeline opened, the worker's failure turned
// into a failed timeline and a failed job.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>

#include "common/fs.h"
#include "common/version.h"
#include "listener/listener_harness.h"

namespace skerrow {
namespace {

using testing::ListenerHarness;

// The minimal job message, pointed at the local service with a token it
// accepts for the job's calls, without a live feed address (lines go through
// the classic console-line call).
std::string jobMessage(ListenerHarness& harness) {
    auto text = common::ReadFile(std::string(SKERROW_FIXTURES_DIR) + "/job_messages/minimal.json");
    EXPECT_TRUE(text);
    auto message = boost::json::parse(*text).as_object();
    auto& endpoint = message.at("resources").at("endpoints").as_array().at(0).as_object();
    endpoint["url"] = harness.Listener().Settings.Instances.at(0).Auth->TenantURL;
    endpoint["authorization"].as_object()["parameters"].as_object()["AccessToken"] =
        harness.Service().ServiceToken("owner/repo");
    endpoint["data"].as_object().erase("FeedStreamUrl");
    return boost::json::serialize(message);
}

// Starts the listener, hands r1 the job request once it listens, and waits
// until the listener has ended well.
void runOneJob(ListenerHarness& harness, const std::string& message) {
    harness.Start();
    ASSERT_TRUE(harness.Environment().WaitForOutput("Listening for Jobs: r1"));
    harness.Service().EnqueueMessage("r1", "PipelineAgentJobRequest", message);
    auto result = harness.WaitForEnd();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error().Message();
}

// The text of every log of a job as the service stored it, in order.
std::string allLogs(const boost::json::object& job) {
    std::string logs;
    for (const auto& log : job.at("logs").as_array()) logs += std::string(log.at("text").as_string());
    return logs;
}

const boost::json::object* recordNamed(const boost::json::array& records, std::string_view refName) {
    for (const auto& record : records) {
        if (record.at("RefName").as_string() == refName) return &record.as_object();
    }
    return nullptr;
}

TEST(JobRunTest, WorkerFailureFailsTheJobWithAFatalRecord) {
    ListenerHarness harness({"r1"});
    harness.Listener().Once = true;
    harness.Listener().Version = common::kVersion;
    ASSERT_NO_FATAL_FAILURE(runOneJob(harness, jobMessage(harness)));
    auto& env = harness.Environment();
    auto output = env.Output();
    for (const char* line : {"r1 ( ", "): Running Job 'hello'\n", "Finished Job 'hello' with Status Failed\n",
                             "Last Job finished, cancel Message loop\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    EXPECT_FALSE(harness.Dir().Exists("jobrun.json"));

    auto job = boost::json::parse(harness.Service().Job("11111111-1111-1111-1111-111111111111")).as_object();
    EXPECT_EQ(job.at("result"), "Failed");
    const auto& records = job.at("timelines").at(0).at("records").as_array();
    struct Expected {
        std::string_view refName;
        std::string_view result;
    };
    for (const auto& expected :
         {Expected{"hello", "Failed"}, Expected{"__setup_worker", "Failed"}, Expected{"__fatal", "Failed"}}) {
        const auto* record = recordNamed(records, expected.refName);
        ASSERT_NE(record, nullptr) << expected.refName << ": " << boost::json::serialize(records);
        EXPECT_EQ(record->at("Result").as_string(), expected.result) << expected.refName;
        EXPECT_EQ(record->at("State"), "Completed") << expected.refName;
    }
    EXPECT_EQ(recordNamed(records, "__fatal")->at("Name"), "Worker Failed");

    // The set-up record's log holds the runner's lines, the fatal record's
    // the reason.
    auto logs = allLogs(job);
    const auto versionLine = "Runner Version: " + std::string(common::kVersion);
    for (const char* text : {"Runner Name: r1", "Runner OSDescription: skerrow ", versionLine.c_str(),
                             "this runner environment has no job worker"}) {
        EXPECT_NE(logs.find(text), std::string::npos) << text << "\n" << logs;
    }
}

TEST(JobRunTest, ExternalWorkerExitStatusDecides) {
    ListenerHarness harness({"r1"});
    harness.Listener().Once = true;
    // Reads the frame header of the job it is handed, then fails.
    harness.Environment().WorkerArgs = {"/bin/sh", "-c", "head -c 8 >/dev/null; echo from the worker; exit 3"};
    ASSERT_NO_FATAL_FAILURE(runOneJob(harness, jobMessage(harness)));
    auto output = harness.Environment().Output();
    EXPECT_NE(output.find("from the worker\n"), std::string::npos) << output;

    auto job = boost::json::parse(harness.Service().Job("11111111-1111-1111-1111-111111111111")).as_object();
    EXPECT_EQ(job.at("result"), "Failed");
    auto logs = allLogs(job);
    EXPECT_NE(logs.find("failed to execute worker: 3"), std::string::npos) << logs;
    // The set-up record was handed over as succeeded before the worker ran.
    const auto& records = job.at("timelines").at(0).at("records").as_array();
    EXPECT_EQ(recordNamed(records, "__setup_worker")->at("Result").as_string(), "Succeeded");
}

// A job whose end the service refuses through every retry keeps its record:
// no "Finished Job", "jobrun.json" stays, and the next listening run reports
// the job failed once the service takes it, and only then forgets it.
TEST(JobRunTest, AJobWhoseEndIsRefusedKeepsItsRecordUntilTheServiceTakesIt) {
    ListenerHarness harness({"r1"});
    harness.Listener().Once = true;
    harness.Listener().FinishRetryWait = std::chrono::milliseconds(10);
    harness.Service().Admin("POST", "/_admin/faults",
                            R"({"method": "POST", "status": 500, "count": 0,
                                "path": "/tenant/{scope}/_apis/distributedtask/{scopeId}/hubs/{hub}/plans/{plan}/events"})");
    ASSERT_NO_FATAL_FAILURE(runOneJob(harness, jobMessage(harness)));
    auto output = harness.Environment().Output();
    EXPECT_EQ(harness.Environment().Count("Failed to finish Job 'hello' with Status Failed: "), 11) << output;
    EXPECT_EQ(output.find("Finished Job"), std::string::npos) << output;
    EXPECT_NE(output.find("jobrun.json is kept"), std::string::npos) << output;
    EXPECT_TRUE(harness.Dir().Exists("jobrun.json"));
    const std::string plan = "11111111-1111-1111-1111-111111111111";
    EXPECT_FALSE(boost::json::parse(harness.Service().Job(plan)).at("finished").as_bool());

    harness.Service().Admin("DELETE", "/_admin/faults");
    harness.Start();
    ASSERT_TRUE(harness.Environment().WaitForOutput("Finished previous stuck job with Status Failed"));
    harness.StopAccepting();
    auto ended = harness.WaitForEnd();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended) << ended->error().Message();
    EXPECT_FALSE(harness.Dir().Exists("jobrun.json"));
    auto job = boost::json::parse(harness.Service().Job(plan)).as_object();
    EXPECT_TRUE(job.at("finished").as_bool());
    EXPECT_EQ(job.at("result"), "Failed");
}

// The whole external road: the runner hands the job to the real worker
// command, which runs its step with the engine and reports the job.
TEST(JobRunTest, TheWorkerCommandRunsTheJobItIsHanded) {
    ListenerHarness harness({"r1"});
    harness.Listener().Once = true;
    harness.Environment().WorkerArgs = {SKERROW_BINARY, "worker"};
    ASSERT_NO_FATAL_FAILURE(runOneJob(harness, jobMessage(harness)));
    auto output = harness.Environment().Output();
    EXPECT_NE(output.find("Finished Job 'hello' with Status Succeeded\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Finished Job 'hello'\n"), std::string::npos) << output;

    auto job = boost::json::parse(harness.Service().Job("11111111-1111-1111-1111-111111111111")).as_object();
    EXPECT_EQ(job.at("result"), "Succeeded");
    const auto& records = job.at("timelines").at(0).at("records").as_array();
    struct Expected {
        std::string_view refName;
        std::string_view name;
    };
    for (const auto& expected : {Expected{"hello", "hello"}, Expected{"__setup_worker", "Set up Worker"},
                                 Expected{"__setup", "Set up Job"}, Expected{"__run", "echo hello"}}) {
        const auto* record = recordNamed(records, expected.refName);
        ASSERT_NE(record, nullptr) << expected.refName << ": " << boost::json::serialize(records);
        EXPECT_EQ(record->at("Name").as_string(), expected.name);
        EXPECT_EQ(record->at("Result").as_string(), "Succeeded") << expected.refName;
    }
    auto logs = allLogs(job);
    EXPECT_NE(logs.find("Z hello\n"), std::string::npos) << logs;
}

// A worker that ignores the cancel frame is killed once its grace is over.
TEST(JobRunTest, CancellationKillsAnExternalWorkerThatGoesOn) {
    ListenerHarness harness({"r1"});
    harness.Listener().Once = true;
    harness.Environment().WorkerArgs = {"/bin/sh", "-c", "head -c 8 >/dev/null; echo worker running; exec sleep 60"};
    harness.Environment().CancelGrace = std::chrono::milliseconds(500);
    harness.Start();
    ASSERT_TRUE(harness.Environment().WaitForOutput("Listening for Jobs: r1"));
    harness.Service().EnqueueMessage("r1", "PipelineAgentJobRequest", jobMessage(harness));
    ASSERT_TRUE(harness.Environment().WaitForOutput("worker running"));
    harness.Service().EnqueueMessage("r1", "JobCancellation", R"({"jobId": "11111111-1111-1111-1111-111111111111"})");
    auto result = harness.WaitForEnd();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    auto output = harness.Environment().Output();
    EXPECT_NE(output.find("JobCancellation request received, cancel running job"), std::string::npos) << output;

    auto job = boost::json::parse(harness.Service().Job("11111111-1111-1111-1111-111111111111")).as_object();
    EXPECT_EQ(job.at("result"), "Failed");
    auto logs = allLogs(job);
    EXPECT_NE(logs.find("failed to execute worker: -1"), std::string::npos) << logs;
}

// Without its system connection the job cannot be opened; its failure still
// reaches the service through the runner's own connection.
TEST(JobRunTest, AJobWithoutItsSystemConnectionIsReportedFailed) {
    ListenerHarness harness({"r1"});
    harness.Listener().Once = true;
    auto message = boost::json::parse(jobMessage(harness)).as_object();
    message.at("resources").as_object()["endpoints"] = boost::json::array();
    ASSERT_NO_FATAL_FAILURE(runOneJob(harness, boost::json::serialize(message)));
    auto output = harness.Environment().Output();
    for (const char* line : {"Failed to find the SystemVssConnection Endpoint, try to finish job as failed\n",
                             "Finished Job 'hello' with Status Failed\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    auto job = boost::json::parse(harness.Service().Job("11111111-1111-1111-1111-111111111111")).as_object();
    EXPECT_EQ(job.at("result"), "Failed");
    EXPECT_FALSE(harness.Dir().Exists("jobrun.json"));
}

// A message that cannot be read, and a run-service job that the service
// says is not this runner's: the run ends at once, without a worker.
TEST(JobRunTest, UnreadableOrInvalidJobsEndWithoutAWorker) {
    struct Case {
        std::string name;
        std::string type;
        std::string body;
        std::string line;
    };
    // "{base}" stands for the service's address.
    const Case cases[] = {
        {"not a job", "PipelineAgentJobRequest", "[1, 2]", "fail to unmarshal job request: "},
        {"unknown assignment", "RunnerJobRequest",
         R"({"id": "m1", "runner_request_id": "no-such-job", "run_service_url": "{base}/_runservice"})",
         "Failed to acquire job: "},
    };
    for (const auto& c : cases) {
        ListenerHarness harness({"r1"});
        harness.Listener().Once = true;
        harness.Start();
        ASSERT_TRUE(harness.Environment().WaitForOutput("Listening for Jobs: r1"));
        auto body = c.body;
        if (auto at = body.find("{base}"); at != std::string::npos) body.replace(at, 6, harness.Service().BaseURL());
        harness.Service().EnqueueMessage("r1", c.type, body);
        auto result = harness.WaitForEnd(std::chrono::seconds(20));
        ASSERT_TRUE(result) << c.name;
        auto output = harness.Environment().Output();
        EXPECT_NE(output.find(c.line), std::string::npos) << c.name << "\n" << output;
        EXPECT_EQ(output.find("Running Job"), std::string::npos) << c.name << "\n" << output;
        EXPECT_FALSE(harness.Dir().Exists("jobrun.json")) << c.name;
    }
}

}  // namespace
}  // namespace skerrow
