// Live lines of a job run against the real local Actions service: over its
// WebSocket feed while an external worker runs the job, and through the
// classic console-line call when the feed is refused or not named.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>

#include "common/version.h"
#include "listener/listener_harness.h"
#include "listener/queued_job.h"

namespace skerrow {
namespace {

using testing::DevService;
using testing::ListenerHarness;

// A listener that takes one job and hands it to a worker that exits with 3.
struct OneJob {
    OneJob() : harness({"r1"}) {
        harness.Listener().Once = true;
        harness.Listener().Version = common::kVersion;
        harness.Environment().WorkerArgs = {"/bin/sh", "-c", "head -c 8 >/dev/null; echo from the worker; exit 3"};
    }

    // Queues the job (kind and results as QueueJob takes them), waits for
    // the run to end; gives the job's plan.
    std::string run(bool liveFeed = true, const std::string& kind = "classic", bool results = false) {
        harness.Start();
        EXPECT_TRUE(harness.Environment().WaitForOutput("Listening for Jobs: r1"));
        const auto queued = harness.Service().QueueJob("r1", testing::queuedJobMessage("live"), kind, results,
                                                       liveFeed);
        const auto result = harness.WaitForEnd();
        EXPECT_TRUE(result && *result) << (result ? result->error().Message() : "the run did not end");
        const auto output = harness.Environment().Output();
        EXPECT_NE(output.find("from the worker\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Finished Job 'live' with Status Failed\n"), std::string::npos) << output;
        return queued.PlanID;
    }

    boost::json::object job(const std::string& plan) {
        return boost::json::parse(harness.Service().Job(plan)).as_object();
    }

    // The id of the job's timeline record with this reference name.
    std::string recordID(const std::string& plan, std::string_view refName) {
        const auto stored = job(plan);
        for (const auto& record : stored.at("timelines").at(0).at("records").as_array()) {
            if (record.at("RefName").as_string() == refName) return std::string(record.at("ID").as_string());
        }
        ADD_FAILURE() << "no record " << refName;
        return {};
    }

    // The statuses of the upgrades of the plan's feed, in order.
    std::vector<std::int64_t> upgrades(const std::string& plan) {
        std::vector<std::int64_t> statuses;
        const auto requests = boost::json::parse(harness.Service().Admin("GET", "/_admin/requests"));
        for (const auto& request : requests.at("requests").as_array()) {
            if (request.at("path").as_string().starts_with("/_feed/" + plan)) {
                statuses.push_back(request.at("status").as_int64());
            }
        }
        return statuses;
    }

    ListenerHarness harness;
};

bool holdsLine(const DevService::LiveBatch& batch, std::string_view line) {
    return std::ranges::find(batch.Lines, line) != batch.Lines.end();
}

TEST(LiveFeedTest, TheRunnersLinesArriveOverTheFeed) {
    OneJob one;
    const auto plan = one.run();
    std::vector<DevService::LiveBatch> batches;
    ASSERT_TRUE(testing::eventually([&] {
        batches = one.harness.Service().LiveBatches(plan);
        return testing::joinedLines(batches).find("failed to execute worker: 3") != std::string::npos;
    })) << testing::joinedLines(batches);

    // The set-up record's lines, without their time stamps, from its first
    // line on; the worker's failure under the fatal record.
    const auto setup = std::ranges::find_if(batches, [](const auto& b) { return holdsLine(b, "Runner Name: r1"); });
    ASSERT_NE(setup, batches.end()) << testing::joinedLines(batches);
    EXPECT_EQ(setup->RecordID, one.recordID(plan, "__setup_worker"));
    EXPECT_EQ(setup->StartLine, 1);
    EXPECT_TRUE(holdsLine(*setup, "Runner Version: " + std::string(common::kVersion))) << testing::joinedLines(batches);
    EXPECT_EQ(batches.back().RecordID, one.recordID(plan, "__fatal"));

    // Nothing went the classic way. The feed was closed properly when the
    // worker took over the job's timeline, opened again for the failure and
    // closed properly at the end.
    const auto job = one.job(plan);
    EXPECT_EQ(job.at("console_lines").as_array().size(), 0u);
    EXPECT_EQ(job.at("result"), "Failed");
    EXPECT_EQ(one.upgrades(plan), (std::vector<std::int64_t>{101, 101}));
    const std::vector<std::pair<std::int64_t, std::string>> goingAway{{1001, "Bye!"}, {1001, "Bye!"}};
    EXPECT_TRUE(testing::eventually([&] { return one.harness.Service().FeedCloses(plan).size() == 2; }));
    EXPECT_EQ(one.harness.Service().FeedCloses(plan), goingAway);
}

// A job that reports to the results service must use the feed: the batch
// whose dial is refused is lost, the next batch dials again and arrives;
// nothing takes the classic call.
TEST(LiveFeedTest, AForcedFeedTriesAgainWithTheNextBatch) {
    OneJob one;
    one.harness.Service().RefuseFeed(503, 1);
    const auto plan = one.run(true, "run_service", true);
    std::vector<DevService::LiveBatch> batches;
    ASSERT_TRUE(testing::eventually([&] {
        batches = one.harness.Service().LiveBatches(plan);
        return testing::joinedLines(batches).find("failed to execute worker: 3") != std::string::npos;
    })) << testing::joinedLines(batches);
    EXPECT_EQ(testing::joinedLines(batches).find("Runner Name: r1"), std::string::npos)
        << testing::joinedLines(batches);
    EXPECT_EQ(one.upgrades(plan), (std::vector<std::int64_t>{503, 101}));
    EXPECT_EQ(one.job(plan).at("console_lines").as_array().size(), 0u);
}

// Without a feed to use, the lines take the classic console-line call.
TEST(LiveFeedTest, WithoutAFeedTheLinesTakeTheClassicCall) {
    struct Case {
        std::string name;
        bool refuse;    // the service refuses every upgrade
        bool liveFeed;  // the job names a feed
    };
    for (const auto& c : {Case{"refused", true, true}, Case{"not named", false, false}}) {
        OneJob one;
        if (c.refuse) one.harness.Service().RefuseFeed(403);
        const auto plan = one.run(c.liveFeed);
        std::string lines;
        ASSERT_TRUE(testing::eventually([&] {
            lines.clear();
            const auto job = one.job(plan);
            for (const auto& batch : job.at("console_lines").as_array()) {
                for (const auto& line : batch.at("batch").at("Value").as_array())
                    lines += std::string(line.as_string()) + "\n";
            }
            return lines.find("failed to execute worker: 3") != std::string::npos;
        })) << c.name
            << ": " << lines;
        EXPECT_NE(lines.find("Runner Name: r1\n"), std::string::npos) << c.name << ": " << lines;
        EXPECT_TRUE(one.harness.Service().LiveBatches(plan).empty()) << c.name;
    }
}

}  // namespace
}  // namespace skerrow
