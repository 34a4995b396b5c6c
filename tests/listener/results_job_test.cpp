// A run-service job that reports to the results service, end to end against
// the real local Actions service: acquired from the run service, its logs in
// the results service's append blobs (each sealed exactly once), its step
// list and log metadata, its live lines over the feed it must use, and its
// completion through completejob.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>

#include "listener/listener_harness.h"
#include "listener/queued_job.h"

namespace skerrow {
namespace {

using testing::ListenerHarness;

std::string textOf(const boost::json::value& value) { return std::string(value.as_string()); }

TEST(ResultsJobTest, ARunServiceJobReportsThroughTheResultsService) {
    ListenerHarness harness({"r1"});
    harness.Listener().Once = true;
    harness.Environment().WorkerArgs = {"/bin/sh", "-c", "head -c 8 >/dev/null; exit 3"};
    harness.Start();
    ASSERT_TRUE(harness.Environment().WaitForOutput("Listening for Jobs: r1"));
    auto& service = harness.Service();
    const auto queued = service.QueueJob("r1", testing::queuedJobMessage("results"), "run_service", true);
    const auto result = harness.WaitForEnd();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error().Message();
    const auto output = harness.Environment().Output();
    EXPECT_NE(output.find("Finished Job 'results' with Status Failed\n"), std::string::npos) << output;

    // The completion reached completejob, with the job's steps.
    const auto job = boost::json::parse(service.Job(queued.PlanID));
    const auto& assignment = job.at("assignments").at(0);
    EXPECT_TRUE(assignment.at("acquired").as_bool());
    ASSERT_TRUE(assignment.at("completed").as_bool()) << boost::json::serialize(assignment);
    const auto& completion = assignment.at("completion");
    EXPECT_EQ(textOf(completion.at("conclusion")), "failed");
    EXPECT_EQ(textOf(completion.at("jobId")), queued.JobID);
    std::vector<std::string> stepResults;
    for (const auto& step : completion.at("stepResults").as_array()) stepResults.push_back(textOf(step.at("name")));
    EXPECT_EQ(stepResults, (std::vector<std::string>{"Set up Worker", "Worker Failed"}));

    // The latest step list: both steps completed, the set-up one succeeded,
    // the fatal one failed.
    const auto& results = job.at("results");
    std::map<std::string, std::string> stepIDs;  // name to id
    for (const auto& step : results.at("steps").at("steps").as_array()) {
        const auto name = textOf(step.at("name"));
        stepIDs[name] = textOf(step.at("external_id"));
        EXPECT_EQ(step.at("status").as_int64(), 3) << name;
        EXPECT_EQ(step.at("conclusion").as_int64(), name == "Set up Worker" ? 2 : 3) << name;
    }
    ASSERT_EQ(stepIDs.size(), 2u) << boost::json::serialize(results);

    // One blob per step that logged and one for the job, each sealed; the
    // job's holds every line, a step's its own.
    std::map<std::string, std::string> blobs;
    for (const auto& blob : results.at("blobs").as_array()) {
        EXPECT_TRUE(blob.at("sealed").as_bool()) << textOf(blob.at("name"));
        blobs[textOf(blob.at("name"))] = textOf(blob.at("text"));
    }
    ASSERT_EQ(blobs.size(), 3u) << boost::json::serialize(results.at("blobs"));
    const auto& setupLog = blobs["steps/" + stepIDs["Set up Worker"]];
    const auto& fatalLog = blobs["steps/" + stepIDs["Worker Failed"]];
    EXPECT_NE(setupLog.find(" Runner Name: r1\n"), std::string::npos) << setupLog;
    EXPECT_EQ(setupLog.find("failed to execute worker"), std::string::npos) << setupLog;
    EXPECT_NE(fatalLog.find("failed to execute worker: 3"), std::string::npos) << fatalLog;
    for (const char* line : {" Runner Name: r1\n", "failed to execute worker: 3"}) {
        EXPECT_NE(blobs["job"].find(line), std::string::npos) << line << "\n" << blobs["job"];
    }
    // Metadata once per blob, after it was sealed.
    EXPECT_EQ(results.at("metadata").as_array().size(), 3u) << boost::json::serialize(results.at("metadata"));

    // Every blob request was taken, and exactly one sealed each blob.
    std::map<std::string, int> seals;
    const auto requests = boost::json::parse(service.Admin("GET", "/_admin/requests"));
    for (const auto& request : requests.at("requests").as_array()) {
        const auto path = textOf(request.at("path"));
        if (!path.starts_with("/_results/blobs/")) continue;
        EXPECT_EQ(request.at("status").as_int64(), 201) << path << "?" << textOf(request.at("query"));
        if (textOf(request.at("query")).find("seal=true") != std::string::npos) ++seals[path];
    }
    EXPECT_EQ(seals.size(), 3u);
    for (const auto& [path, count] : seals) EXPECT_EQ(count, 1) << path;

    // Nothing took the classic log calls; the live lines came over the feed.
    EXPECT_EQ(job.at("logs").as_array().size(), 0u);
    EXPECT_EQ(job.at("console_lines").as_array().size(), 0u);
    std::vector<testing::DevService::LiveBatch> batches;
    EXPECT_TRUE(testing::eventually([&] {
        batches = service.LiveBatches(queued.PlanID);
        return testing::joinedLines(batches).find("failed to execute worker: 3") != std::string::npos;
    })) << testing::joinedLines(batches);
    EXPECT_NE(testing::joinedLines(batches).find("Runner Name: r1\n"), std::string::npos);
}

}  // namespace
}  // namespace skerrow
