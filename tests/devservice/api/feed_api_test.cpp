// The live console feed: the address queued jobs carry, who may open it,
// what it keeps, and the faults that refuse or drop it.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "devservice/service_test.h"

namespace skerrow::devservice {
namespace {

// SetUp registers runner-1. queue() must run before feedPath(), upgrade() of a job's feed or
// job(), since it sets plan_ and token_; each call overwrites both with the newest job's values.
class FeedAPITest : public ServiceTest {
protected:
    void SetUp() override { runner_ = registerRunner("runner-1", key_); }

    // Queues a run-service job and acquires its message; gives the message.
    boost::json::value queue(std::string_view options = "") {
        // The job is queued through the admin API, then acquired as the runner would acquire it,
        // passing the runner_request_id from the queue answer as jobMessageId.
        const auto queued = call("POST", "/_admin/runners/runner-1/jobs", "",
                                 fmt::format(R"({{"message": {{"JobID": "job-1"}}, "kind": "run_service"{}}})",
                                             options));
        EXPECT_EQ(queued.status, 200) << queued.body;
        plan_ = text(json(queued).at("plan_id"));
        const auto acquired = call("POST", "/_runservice/acquirejob", runner_.Authorization,
                                   fmt::format(R"({{"jobMessageId": "{}"}})",
                                               text(json(queued).at("runner_request_id"))));
        EXPECT_EQ(acquired.status, 200) << acquired.body;
        auto message = json(acquired);
        // token_ is the access token of the message's first endpoint, the per-job token the feed
        // accepts.
        const auto& system = message.at("Resources").at("Endpoints").at(0);
        token_ = "Bearer " + text(system.at("Authorization").at("Parameters").at("AccessToken"));
        return message;
    }

    // The feed's path of the queued job.
    std::string feedPath() const { return fmt::format("/_feed/{}/job-1", plan_); }

    // Calls the service's Upgrade directly instead of going over HTTP, marked as loopback with the
    // test's base URL; it gives either a receiver for feed messages or the refusing Response. An
    // empty authorization adds no header at all, which the "no token" case relies on.
    std::expected<FeedReceiver, Response> upgrade(const std::string& path, const std::string& authorization) {
        Request request;
        request.method = "GET";
        EXPECT_TRUE(ParseTarget(path, request).has_value()) << path;
        if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
        request.baseURL = baseURL_;
        request.fromLoopback = true;
        return service_.Upgrade(request);
    }

    // One feed message holding a single line under a record id and start line, the shape the
    // service files under live_lines.
    static std::string batch(std::string_view record, std::int64_t startLine, std::string_view line) {
        return fmt::format(R"({{"Count":1,"Value":["{}"],"StepID":"{}","StartLine":{}}})", line, record, startLine);
    }

    boost::json::value job() {
        const auto answer = call("GET", "/_admin/jobs/" + plan_);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json(answer);
    }

    RegisteredRunner runner_;
    std::string plan_;
    std::string token_;
};

TEST_F(FeedAPITest, QueuedJobsNameTheirFeedUnlessAskedNotTo) {
    auto message = queue();
    EXPECT_EQ(text(message.at("Resources").at("Endpoints").at(0).at("Data").at("FeedStreamUrl")),
              fmt::format("ws://devservice.test/_feed/{}/job-1", plan_));

    // With live_feed false the Data object is empty, not just missing the URL.
    message = queue(R"(, "live_feed": false)");
    EXPECT_EQ(message.at("Resources").at("Endpoints").at(0).at("Data").as_object().size(), 0u)
        << boost::json::serialize(message);

    // The feed URL follows the scheme of the base URL: https gives wss.
    baseURL_ = "https://devservice.test";
    message = queue();
    EXPECT_TRUE(text(message.at("Resources").at("Endpoints").at(0).at("Data").at("FeedStreamUrl"))
                    .starts_with("wss://devservice.test/_feed/"));
}

TEST_F(FeedAPITest, OnlyTheJobsOwnTokenOpensItsFeed) {
    queue();
    // ownToken belongs to the first job; after the second queue() plan_ and token_ belong to the
    // second job, so feedPath() now names the second job's feed.
    const auto ownToken = token_;
    queue();  // another job of the same scope, with a token of its own
    const auto otherPlan = plan_;
    const auto sameScope =
        "Bearer " + text(json(call("POST", "/_admin/service-token", "", R"({"scope": "octo/hello"})")).at("token"));
    struct Case {
        std::string name;
        std::string path;
        std::string authorization;
        int status;
    };
    // Bad credentials give 401, while an unknown job or a path that is not a feed gives 404 even
    // with a valid token, so the two failures can be told apart.
    const std::vector<Case> cases{
        {"no token", feedPath(), "", 401},
        {"another job's token", fmt::format("/_feed/{}/job-1", otherPlan), ownToken, 401},
        {"a service token of the scope", feedPath(), sameScope, 401},
        {"the runner's access token", feedPath(), runner_.Authorization, 401},
        {"a job the service did not queue", fmt::format("/_feed/{}/job-2", plan_), token_, 404},
        {"not a feed", "/_feed/x", token_, 404},
    };
    for (const auto& c : cases) {
        const auto refused = upgrade(c.path, c.authorization);
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error().status, c.status) << c.name << ": " << refused.error().body;
    }
    EXPECT_TRUE(upgrade(feedPath(), token_).has_value());
    // A plain request to the feed asks for the upgrade.
    EXPECT_EQ(call("GET", feedPath(), token_).status, 426);
}

TEST_F(FeedAPITest, KeepsEveryBatchUnderItsRecord) {
    queue();
    auto receiver = upgrade(feedPath(), token_);
    ASSERT_TRUE(receiver.has_value()) << receiver.error().body;
    // The "not json" text and the batch with no StepID are still taken (Message stays true) but
    // are not stored; the three well-formed batches go under two records, in the order the records
    // were first seen.
    for (const auto& message : {batch("step-a", 1, "one"), batch("step-b", 1, "uno"), std::string("not json"),
                                std::string(R"({"Count":1,"Value":["x"]})"), batch("step-a", 2, "two")}) {
        EXPECT_TRUE(receiver->Message(message)) << message;
    }

    const auto stored = job();
    const auto& live = stored.at("live_lines").as_array();
    ASSERT_EQ(live.size(), 2u) << boost::json::serialize(stored);
    EXPECT_EQ(text(live[0].at("record_id")), "step-a");
    EXPECT_EQ(text(live[0].at("batches").at(1).at("Value").at(0)), "two");
    EXPECT_EQ(live[0].at("batches").at(1).at("StartLine").as_int64(), 2);
    EXPECT_EQ(text(live[1].at("record_id")), "step-b");
    EXPECT_EQ(live[1].at("batches").as_array().size(), 1u);
    // The existing keys stay as they were.
    EXPECT_EQ(stored.at("console_lines").as_array().size(), 0u);
    EXPECT_TRUE(stored.as_object().contains("assignments"));

    // How the connection ended is kept with the job.
    receiver->Closed(1001, "Bye!");
    const auto closes = job().at("feed_closes");
    ASSERT_EQ(closes.as_array().size(), 1u) << boost::json::serialize(closes);
    EXPECT_EQ(closes.at(0).at("code").as_int64(), 1001);
    EXPECT_EQ(text(closes.at(0).at("reason")), "Bye!");

    // live_batches counts stored batches across all records, 2 for step-a plus 1 for step-b, while
    // line_batches stays 0.
    const auto summary = json(call("GET", "/_admin/jobs")).at("jobs").at(0);
    EXPECT_EQ(summary.at("live_batches").as_int64(), 3);
    EXPECT_EQ(summary.at("line_batches").as_int64(), 0);
}

TEST_F(FeedAPITest, FaultsRefuseUpgradesAndConfigDropsConnections) {
    queue();
    // A one-shot fault: the first request under /_feed gets 503, then the fault is used up.
    ASSERT_EQ(call("POST", "/_admin/faults", "", R"({"path": "/_feed", "status": 503, "count": 1})").status, 204);
    const auto refused = upgrade(feedPath(), token_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, 503);

    EXPECT_EQ(call("PUT", "/_admin/config", "", R"({"feed_drop_after": -1})").status, 400);
    // feed_drop_after must not be negative; with 2 the second message is still stored, and then
    // Message returns false to drop the connection.
    ASSERT_EQ(call("PUT", "/_admin/config", "", R"({"feed_drop_after": 2})").status, 200);
    auto receiver = upgrade(feedPath(), token_);  // the fault's one hit is used up
    ASSERT_TRUE(receiver.has_value());
    EXPECT_TRUE(receiver->Message(batch("step-a", 1, "one")));
    EXPECT_FALSE(receiver->Message(batch("step-a", 2, "two")));  // kept, and the connection drops
    EXPECT_EQ(job().at("live_lines").at(0).at("batches").as_array().size(), 2u);

    // Recorded like other requests: 101 when taken.
    const auto requests = json(call("GET", "/_admin/requests")).at("requests").as_array();
    // Both the refused and the taken upgrade appear in the request log, in the order they
    // happened.
    std::vector<std::int64_t> statuses;
    for (const auto& request : requests) {
        if (text(request.at("path")).starts_with("/_feed/")) statuses.push_back(request.at("status").as_int64());
    }
    EXPECT_EQ(statuses, (std::vector<std::int64_t>{503, 101}));
}

}  // namespace
}  // namespace skerrow::devservice
