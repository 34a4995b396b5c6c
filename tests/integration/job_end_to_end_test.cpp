// Real jobs end to end: the real skerrow run --once takes jobs queued at the
// real local Actions service, runs their steps with the engine (in process or
// in the real worker command) and reports timeline, logs, live lines, masking,
// outputs and result, which are read back from the service.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "integration/end_to_end_job.h"
#include "support/eventually.h"

namespace skerrow {
namespace {

using testing::FixtureMessage;
using testing::JobEndToEndTest;
using testing::kSecret;
using testing::ScriptStep;
using testing::StoredJob;

// The fixture's job: one record per step with its result and its own log,
// the secret masked everywhere, the job's output in its completion.
class FixtureJobTest : public JobEndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FixtureJobTest, RecordsLogsMaskingResultAndOutputs) {
    const bool externalWorker = GetParam();
    const auto job = RunJob(FixtureMessage(), WorkerArgs(externalWorker));

    struct Expected {
        std::string_view refName;
        std::string_view name;
        std::string_view result;
        std::string_view logLine;  // a line of the record's own log
    };
    std::vector<Expected> expected{
        {"__setup_worker", "Set up Worker", "Succeeded", ""},
        {"greet", "Greet", "Succeeded", "Z hello from the job and the step\n"},
        {"produce", "Produce an output", "Succeeded", ""},
        {"consume", "Use the output", "Succeeded", "Z the answer is 42\n"},
        {"secret", "Print the secret", "Succeeded", "Z the key is ***\n"},
        {"flaky", "Fail but continue", "Failed", "Z about to fail\n"},
        {"after", "Carry on", "Succeeded", "Z still running\n"},
    };
    // The worker command opens the job's own set-up record.
    if (externalWorker) expected.push_back({"__setup", "Set up Job", "Succeeded", "Z Starting vantrel/quern-cli"});
    for (const auto& want : expected) {
        const auto* record = job.Record(want.refName);
        ASSERT_NE(record, nullptr) << want.refName << "\n" << boost::json::serialize(job.Json());
        EXPECT_EQ(record->at("Name").as_string(), want.name);
        EXPECT_EQ(record->at("Result").as_string(), want.result) << want.refName;
        EXPECT_EQ(record->at("State").as_string(), "Completed") << want.refName;
        EXPECT_NE(job.Log(want.refName).find(want.logLine), std::string::npos) << want.refName << ":\n"
                                                                               << job.Log(want.refName);
    }
    // Step records are ordered after the room kept for pre-step records.
    EXPECT_EQ(job.Record("greet")->at("Order"), 7);
    EXPECT_EQ(job.Record("after")->at("Order"), 12);

    EXPECT_EQ(job.AllLogs().find(kSecret), std::string::npos) << job.AllLogs();
    EXPECT_EQ(job.Json().at("result"), "Succeeded");
    const auto& events = job.Json().at("events").as_array();
    ASSERT_EQ(events.size(), 1u) << boost::json::serialize(events);
    EXPECT_EQ(events.at(0).at("Name"), "JobCompleted");
    EXPECT_EQ(events.at(0).at("Result"), "Succeeded");
    EXPECT_EQ(events.at(0).at("Outputs"), boost::json::parse(R"({"answer": {"Value": "42", "IsSecret": false}})"));
}

INSTANTIATE_TEST_SUITE_P(Workers, FixtureJobTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ExternalWorker" : "InProcess"; });

// Lines reach the service's live feed as the steps print them, per record,
// masked like the stored log; the feed ends with its closing handshake.
TEST_F(JobEndToEndTest, LiveLinesReachTheServiceMasked) {
    auto runner = StartRunner();
    auto queued = Queue(FixtureMessage());
    ASSERT_EQ(runner->Wait().status, 0);

    const std::string secretRecord = "e0000000-0000-4000-8000-000000000004";
    const std::string consumeRecord = "e0000000-0000-4000-8000-000000000003";
    std::map<std::string, std::string> lines;  // record → its live lines, one per line
    for (const auto& batch : service_.LiveBatches(queued.PlanID)) {
        for (const auto& line : batch.Lines) lines[batch.RecordID] += line + "\n";
    }
    EXPECT_NE(lines[consumeRecord].find("the answer is 42\n"), std::string::npos) << lines[consumeRecord];
    EXPECT_NE(lines[secretRecord].find("the key is ***\n"), std::string::npos) << lines[secretRecord];
    for (const auto& [record, text] : lines) EXPECT_EQ(text.find(kSecret), std::string::npos) << text;

    const std::vector<std::pair<std::int64_t, std::string>> goingAway{{1001, "Bye!"}};
    EXPECT_TRUE(testing::eventually([&] { return !service_.FeedCloses(queued.PlanID).empty(); }));
    EXPECT_EQ(service_.FeedCloses(queued.PlanID), goingAway);
}

// A service that refuses every log upload: the job still runs to its end and
// its records, result and outputs still reach the service.
TEST_F(JobEndToEndTest, FailingLogUploadsDoNotStopTheJob) {
    service_.Admin("POST", "/_admin/faults",
                   R"({"method": "POST", "status": 500, "count": 0,
                       "path": "/tenant/{scope}/_apis/distributedtask/{scopeId}/hubs/{hub}/plans/{plan}/logs/{log}"})");
    const auto job = RunJob(FixtureMessage());

    EXPECT_EQ(job.Json().at("result"), "Succeeded");
    EXPECT_EQ(job.Json().at("events").at(0).at("Outputs").at("answer").at("Value"), "42");
    for (const auto* refName : {"greet", "after"}) {
        ASSERT_NE(job.Record(refName), nullptr) << refName;
        EXPECT_EQ(job.Record(refName)->at("Result").as_string(), "Succeeded") << refName;
    }
    EXPECT_EQ(job.AllLogs(), "");
}

// A run-service job: each record's log goes to the results service as a
// sealed blob; step results and outputs go with completejob.
TEST_F(JobEndToEndTest, RunServiceJobReportsThroughResultsAndCompletejob) {
    const auto job = RunJob(FixtureMessage(), {}, "run_service", true);

    const auto& completion = job.Completion();
    EXPECT_EQ(completion.at("conclusion"), "succeeded");
    EXPECT_EQ(completion.at("outputs"), boost::json::parse(R"({"answer": {"Value": "42", "IsSecret": false}})"));
    std::map<std::string, std::string> conclusions;
    for (const auto& step : completion.at("stepResults").as_array()) {
        conclusions[std::string(step.at("name").as_string())] = step.at("conclusion").as_string();
    }
    EXPECT_EQ(conclusions, (std::map<std::string, std::string>{{"Set up Worker", "succeeded"},
                                                               {"Greet", "succeeded"},
                                                               {"Produce an output", "succeeded"},
                                                               {"Use the output", "succeeded"},
                                                               {"Print the secret", "succeeded"},
                                                               {"Fail but continue", "failed"},
                                                               {"Carry on", "succeeded"}}));

    std::map<std::string, std::string> blobs;
    for (const auto& blob : job.Json().at("results").at("blobs").as_array()) {
        const std::string name(blob.at("name").as_string());
        EXPECT_TRUE(blob.at("sealed").as_bool()) << name;
        blobs[name] = blob.at("text").as_string();
    }
    EXPECT_NE(blobs["steps/e0000000-0000-4000-8000-000000000003"].find("Z the answer is 42\n"), std::string::npos);
    EXPECT_NE(blobs["steps/e0000000-0000-4000-8000-000000000004"].find("Z the key is ***\n"), std::string::npos);
    EXPECT_NE(blobs["job"].find("Z still running\n"), std::string::npos) << blobs["job"];
    for (const auto& [name, text] : blobs) EXPECT_EQ(text.find(kSecret), std::string::npos) << name;
}

// Bad input fails its job, not the runner: a step environment holding a
// nested map used to end the whole process with status 1. The job fails with
// the reason in its log (before any step runs), and the runner takes the
// next job.
TEST_F(JobEndToEndTest, AJobThatCannotBeReadFailsAndTheRunnerGoesOn) {
    testing::Process runner(SKERROW_BINARY, Options({"run"}));
    ASSERT_TRUE(runner.WaitForOutput("Listening for Jobs: r1"));
    auto bad = FixtureMessage();
    bad.erase("JobOutputs");
    bad.at("Steps")
        .at(0)
        .at("environment")
        .at("map")
        .as_array()
        .push_back(boost::json::object{
            {"key", "NESTED"},
            {"value",
             boost::json::object{{"type", 2},
                                 {"map", boost::json::array{boost::json::object{{"key", "inner"}, {"value", "x"}}}}}}});
    auto badJob = Queue(bad);
    ASSERT_TRUE(runner.WaitForOutput("Finished Job 'end to end' with Status Failed"));
    auto goodJob = Queue(FixtureMessage());
    ASSERT_TRUE(runner.WaitForOutput("Finished Job 'end to end' with Status Succeeded"));
    runner.Signal(SIGINT);
    auto ended = runner.WaitFor(std::chrono::seconds(30));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << ended->output;

    const StoredJob failed(service_.Job(badJob.PlanID));
    EXPECT_EQ(failed.Json().at("result"), "Failed");
    const auto logs = failed.AllLogs();
    EXPECT_NE(logs.find("cannot read the env of step 'Greet' as map of text to text: "), std::string::npos) << logs;
    EXPECT_EQ(logs.find("hello from the job"), std::string::npos) << "no step ran:\n" << logs;
    EXPECT_EQ(StoredJob(service_.Job(goodJob.PlanID)).Json().at("result"), "Succeeded");
}

// External workers that read only the frame header of a job larger than a
// pipe holds: one that exits, and one that lives on until a SIGTERM cancels
// the job (it never got the job, so it is killed at once). The runner stops
// writing, fails the job with the worker's exit status and ends; it used to
// block on the pipe for good, deaf to every signal.
TEST_F(JobEndToEndTest, AWorkerThatStopsReadingALargeJobCannotHoldTheRunner) {
    struct Case {
        std::string name;
        std::string script;
        bool terminate;  // SIGTERM once the worker runs
        std::string log;
    };
    const Case cases[] = {
        {"exits", "head -c 8 >/dev/null; echo worker runs; exit 4", false, "failed to execute worker: 4"},
        {"stalls", "head -c 8 >/dev/null; echo worker runs; exec sleep 600", true, "failed to execute worker: -1"},
    };
    for (const auto& c : cases) {
        auto message = FixtureMessage();
        message["Padding"] = std::string(256 * 1024, 'x');  // unknown to the decoder, sent along
        auto runner = StartRunner({"--worker-args", "/bin/sh,-c," + c.script});
        auto queued = Queue(message);
        ASSERT_TRUE(runner->WaitForOutput("worker runs")) << c.name;
        if (c.terminate) runner->Signal(SIGTERM);
        auto ended = runner->WaitFor(std::chrono::seconds(60));
        ASSERT_TRUE(ended) << c.name << ": the runner hangs";
        EXPECT_EQ(ended->status, 0) << c.name << "\n" << ended->output;
        EXPECT_NE(ended->output.find("failed to write new job: "), std::string::npos) << c.name << "\n"
                                                                                      << ended->output;

        const StoredJob job(service_.Job(queued.PlanID));
        EXPECT_EQ(job.Json().at("result"), "Failed") << c.name;
        EXPECT_NE(job.AllLogs().find(c.log), std::string::npos) << c.name << "\n" << job.AllLogs();
    }
}

// run --trace prints every exchange and the job message it takes, for both
// kinds of job: no secret variable, no GitHub token and none of the tokens
// the service issued (its tokens are a kind prefix and 32 hex digits) shows.
class TraceTest : public JobEndToEndTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(TraceTest, ShowsNoCredential) {
    constexpr std::string_view kGitHubToken = "ghs_traceTestToken0000";
    auto message = FixtureMessage();
    message["Variables"].as_object()["system.github.token"] = boost::json::object{{"Value", kGitHubToken},
                                                                                  {"IsSecret", true}};
    message["ContextData"].at("github").at("d").as_array().push_back(boost::json::object{{"k", "token"},
                                                                                         {"v", kGitHubToken}});
    auto runner = StartRunner({"--trace"});
    Queue(message, GetParam(), GetParam() == "run_service");
    auto ended = runner->Wait();
    ASSERT_EQ(ended.status, 0) << ended.output;
    EXPECT_NE(ended.output.find("Authorization: ***"), std::string::npos) << ended.output;
    EXPECT_NE(ended.output.find("\"IsSecret\":true"), std::string::npos) << "the job message is shown";
    for (auto secret : {kSecret, kGitHubToken}) EXPECT_EQ(ended.output.find(secret), std::string::npos) << secret;
    const std::regex issuedToken("(REG|REM|SVC|ACC)[0-9a-f]{32}");
    std::smatch found;
    EXPECT_FALSE(std::regex_search(ended.output, found, issuedToken)) << found.str();
}

INSTANTIATE_TEST_SUITE_P(Kinds, TraceTest, ::testing::Values("classic", "run_service"),
                         [](const auto& info) { return info.param; });

// The service cancels the job while a step sleeps: the step is stopped at
// once, the always() step still runs, the rest is skipped and every record
// is completed; the job ends "Canceled".
// In process and in the real worker command (which gets the cancel frame and
// cancels its job itself).
class CancellationTest : public JobEndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CancellationTest, StopsTheRunningStepPromptly) {
    const auto started = dir_.File("started");
    auto message = FixtureMessage();
    message.erase("JobOutputs");
    message["Steps"] = boost::json::array{
        ScriptStep("c0000000-0000-4000-8000-000000000001", "slow", "touch '" + started + "'\nsleep 30"),
        ScriptStep("c0000000-0000-4000-8000-000000000002", "never", "echo never ran"),
        ScriptStep("c0000000-0000-4000-8000-000000000003", "cleanup", "echo cleaning up", "always()"),
    };
    auto runner = StartRunner(WorkerArgs(GetParam()));
    auto queued = Queue(message);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(started));
    // The job's record is the runner's own.
    EXPECT_EQ(std::filesystem::status(dir_.File("jobrun.json")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto cancelled = std::chrono::steady_clock::now();
    service_.EnqueueMessage("r1", "JobCancellation", R"({"jobId": ")" + queued.JobID + R"("})");
    auto ended = runner->Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(15));
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_NE(ended.output.find("Finished Job 'end to end' with Status Canceled"), std::string::npos) << ended.output;

    const StoredJob job(service_.Job(queued.PlanID));
    EXPECT_EQ(job.Json().at("result"), "Canceled");
    EXPECT_EQ(job.Json().at("events").at(0).at("Result"), "Canceled");
    struct Expected {
        std::string_view refName;
        std::string_view result;
    };
    for (const auto& want :
         {Expected{"end_to_end", "Canceled"}, Expected{"__setup_worker", "Succeeded"}, Expected{"slow", "Failed"},
          Expected{"never", "Skipped"}, Expected{"cleanup", "Succeeded"}}) {
        const auto* record = job.Record(want.refName);
        ASSERT_NE(record, nullptr) << want.refName;
        EXPECT_EQ(record->at("State").as_string(), "Completed") << want.refName;
        EXPECT_EQ(record->at("Result").as_string(), want.result) << want.refName;
    }
    EXPECT_NE(job.Log("cleanup").find("Z cleaning up\n"), std::string::npos) << job.Log("cleanup");
    EXPECT_EQ(job.AllLogs().find("never ran"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Workers, CancellationTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ExternalWorker" : "InProcess"; });

}  // namespace
}  // namespace skerrow
