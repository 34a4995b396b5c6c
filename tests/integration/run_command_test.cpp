// skerrow run against the real local Actions service: listening, stopping on
// an interrupt, a runner that the service no longer knows, and what a
// crashed run left behind.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "integration/configured_runner.h"

namespace skerrow {
namespace {

class RunCommandTest : public testing::ConfiguredRunnerTest {
protected:
    std::size_t SessionCount() { return boost::json::parse(service_.Sessions()).at("sessions").as_array().size(); }
};

TEST_F(RunCommandTest, InterruptWhileIdleEndsTheSessionAndExits) {
    testing::Process run(SKERROW_BINARY, Options({"run"}));
    ASSERT_TRUE(run.WaitForOutput("Listening for Jobs: r1"));
    EXPECT_EQ(SessionCount(), 1u);
    ASSERT_TRUE(dir_.Exists("sessions.json"));
    EXPECT_EQ(std::filesystem::status(dir_.File("sessions.json")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto interrupted = std::chrono::steady_clock::now();
    run.Signal(SIGINT);
    auto result = run.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(10));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("CTRL+C received, stop accepting new jobs and exit after all active job are finished"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(SessionCount(), 0u);
}

TEST_F(RunCommandTest, RunnerRemovedAtTheServiceIsFatal) {
    // Unregister at the service but keep the local configuration.
    auto settings = dir_.Read("settings.json");
    auto removed = Skerrow({"remove", "--token", service_.RemoveToken()});
    ASSERT_EQ(removed.status, 0) << removed.output;
    dir_.Write("settings.json", settings);

    auto result = Skerrow({"run"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("Fatal: It looks like this runner has been removed from GitHub, Failed to recreate "
                                 "Session for r1 ( " +
                                 service_.BaseURL() + "/owner/repo ): "),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Error: fatal error, see log\n"), std::string::npos) << result.output;
}

// A proxy's error page that happens to say "Not Found" is a passing failure,
// not a removed runner: the runner waits to try again and goes on listening.
TEST_F(RunCommandTest, AnErrorPageSayingNotFoundIsNoRemoval) {
    service_.Admin("POST", "/_admin/faults",
                   R"({"method": "POST", "status": 503, "count": 1,
                       "path": "/tenant/{scope}/_apis/distributedtask/pools/{pool}/sessions",
                       "body": "<html><h1>503 Service Unavailable</h1>upstream: Not Found</html>"})");
    testing::Process run(SKERROW_BINARY, Options({"run"}));
    ASSERT_TRUE(run.WaitForOutput("waiting 30 sec before retry"));
    run.Signal(SIGINT);
    auto result = run.Wait();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("has been removed"), std::string::npos) << result.output;
}

// A job directory that a crashed run left behind (its lock held by no
// process) goes when the next run starts; anything else in the cache stays.
TEST_F(RunCommandTest, StartRemovesJobDirectoriesThatACrashLeftBehind) {
    const auto cache = dir_.Path() / "cache/quern";
    std::filesystem::create_directories(cache / "0123456789abcdef/quern");
    dir_.Write("cache/quern/0123456789abcdef/job.lock", "");
    std::filesystem::create_directories(cache / "fedcba9876543210");  // no lock: not known to be a job's
    std::filesystem::create_directories(cache / "tool_cache");

    auto options = Options({"run"});
    options.env["XDG_CACHE_HOME"] = (dir_.Path() / "cache").string();
    testing::Process run(SKERROW_BINARY, options);
    ASSERT_TRUE(run.WaitForOutput("Listening for Jobs: r1"));
    run.Signal(SIGINT);
    auto result = run.Wait();
    EXPECT_NE(result.output.find("Removed the directory of an unfinished job: " +
                                 (cache / "0123456789abcdef").string()),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(cache / "0123456789abcdef"));
    EXPECT_TRUE(std::filesystem::exists(cache / "fedcba9876543210"));
    EXPECT_TRUE(std::filesystem::exists(cache / "tool_cache"));
}

}  // namespace
}  // namespace skerrow
