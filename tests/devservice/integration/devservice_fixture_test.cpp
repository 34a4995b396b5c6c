/*
 * Exercises the DevService test fixture: starting with or without TLS and with extra arguments,
 * its token helpers, its admin API calls, and stopping. The helpers throw std::runtime_error when
 * the service refuses a call or no longer answers, and an unknown argument makes construction
 * throw. Config changes made through the helpers are read back from /_admin/config.
 */
#include "support/devservice_fixture.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <stdexcept>

namespace skerrow::testing {
namespace {

TEST(DevServiceFixtureTest, StartsServesTheAdminAPIAndStops) {
    DevService service;
    EXPECT_TRUE(service.BaseURL().starts_with("http://127.0.0.1:")) << service.BaseURL();
    EXPECT_FALSE(service.RegistrationToken("octo/hello").empty());
    // The remove token and the registration token must differ.
    EXPECT_NE(service.RemoveToken(), service.RegistrationToken());
    const auto runners = boost::json::parse(service.Admin("GET", "/_admin/runners"));
    EXPECT_EQ(runners.at("count").as_int64(), 0);

    // A clean stop returns 0. After that nothing answers, so Admin throws.
    EXPECT_EQ(service.Stop(), 0);
    EXPECT_THROW(service.Admin("GET", "/_admin/runners"), std::runtime_error);
}

TEST(DevServiceFixtureTest, ServesHTTPSWithTheGivenArguments) {
    // The "--v2-flow" argument shows up in the config as use_v2_flow set to true.
    DevService service(true, {"--v2-flow"});
    EXPECT_TRUE(service.BaseURL().starts_with("https://127.0.0.1:")) << service.BaseURL();
    const auto config = boost::json::parse(service.Admin("GET", "/_admin/config"));
    EXPECT_TRUE(config.at("use_v2_flow").as_bool());
}

TEST(DevServiceFixtureTest, SessionHelpersReachTheAdminAPI) {
    DevService service;
    // A single SetConfig call can set several keys at once.
    service.SetConfig(R"({"message_poll_seconds": 2, "fips": true})");
    const auto config = boost::json::parse(service.Admin("GET", "/_admin/config"));
    EXPECT_EQ(config.at("message_poll_seconds").as_int64(), 2);
    EXPECT_TRUE(config.at("fips").as_bool());
    EXPECT_EQ(boost::json::parse(service.Sessions()).at("count").as_int64(), 0);
    // No runner is registered: the helpers report the service's refusal.
    EXPECT_THROW(service.EnqueueMessage("runner-1", "JobCancellation", "{}"), std::runtime_error);
    EXPECT_THROW(service.ExpireSession("runner-1"), std::runtime_error);
    EXPECT_THROW(service.DenyAccess("runner-1", 1), std::runtime_error);
    EXPECT_THROW(service.QueueJob("runner-1", R"({"JobID": "j"})", "run_service"), std::runtime_error);
    // A negative poll time is refused.
    EXPECT_THROW(service.SetConfig(R"({"message_poll_seconds": -1})"), std::runtime_error);
    service.DropFeedAfter(3);
    EXPECT_EQ(boost::json::parse(service.Admin("GET", "/_admin/config")).at("feed_drop_after").as_int64(), 3);
    service.RefuseFeed(503, 1);
    // 42 is not a status the fault API accepts, so the call throws.
    EXPECT_THROW(service.RefuseFeed(42), std::runtime_error);
    EXPECT_FALSE(service.ServiceToken("octo/hello").empty());
    EXPECT_THROW(service.Job("no-such-plan"), std::runtime_error);
}

TEST(DevServiceFixtureTest, ReportsRefusalsAndFailedStarts) {
    DevService service;
    try {
        service.Admin("POST", "/_admin/faults", R"({"status": 42})");
        ADD_FAILURE() << "a refused call must throw";
    } catch (const std::runtime_error& e) {
        // The error text carries the status of the refusal, here "answered 400".
        EXPECT_NE(std::string(e.what()).find("answered 400"), std::string::npos) << e.what();
    }
    EXPECT_THROW(DevService(false, {"--no-such-option"}), std::runtime_error);
}

}  // namespace
}  // namespace skerrow::testing
