// The runner's job hooks end to end: the real skerrow run --once, started
// with ACTIONS_RUNNER_HOOK_JOB_STARTED and _COMPLETED naming real scripts,
// runs a job queued at the real local Actions service; the hooks' records,
// logs and the job's result are read back.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/fs.h"
#include "integration/end_to_end_job.h"

namespace skerrow {
namespace {

using testing::FixtureMessage;
using testing::ScriptStep;
using testing::StoredJob;

class JobHooksTest : public testing::JobEndToEndTest {
protected:
    // A script of the test's directory, executable.
    std::string script(const std::string& name, const std::string& text) {
        auto path = (hooks_.Path() / name).string();
        EXPECT_TRUE(common::WriteFileAtomic(path, text, 0755));
        return path;
    }

    // Runs the job on a runner with the hooks in its environment.
    StoredJob runWithHooks(const std::string& started, const std::string& completed) {
        auto options = Options({"run", "--once"});
        options.env = {{"ACTIONS_RUNNER_HOOK_JOB_STARTED", started}, {"ACTIONS_RUNNER_HOOK_JOB_COMPLETED", completed}};
        testing::Process runner(SKERROW_BINARY, options);
        EXPECT_TRUE(runner.WaitForOutput("Listening for Jobs: r1"));
        auto message = FixtureMessage();
        message["Steps"] = boost::json::array{
            ScriptStep("b0000000-0000-4000-8000-000000000001", "work", "echo the step runs")};
        auto queued = Queue(message);
        auto ended = runner.WaitFor(kJobLimit);
        EXPECT_TRUE(ended) << "the job did not end";
        return StoredJob(service_.Job(queued.PlanID));
    }

    testing::TempDir hooks_;
};

TEST_F(JobHooksTest, HooksRunAroundTheJobAsStepsOfTheirOwn) {
    const auto job = runWithHooks(script("started.sh", "echo \"started hook of $GITHUB_REPOSITORY\"\n"),
                                  script("completed", "#!/bin/sh\necho completed hook\nexit 4\n"));
    const auto* started = job.Record("__job_started_hook");
    const auto* work = job.Record("work");
    const auto* completed = job.Record("__job_completed_hook");
    ASSERT_NE(started, nullptr) << boost::json::serialize(job.Json());
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(started->at("Name"), "Set up runner");
    EXPECT_EQ(started->at("Result"), "Succeeded");
    EXPECT_NE(job.Log("__job_started_hook").find("started hook of "), std::string::npos)
        << job.Log("__job_started_hook");
    EXPECT_EQ(work->at("Result"), "Succeeded");
    EXPECT_LT(started->at("Order").as_int64(), work->at("Order").as_int64());
    EXPECT_LT(work->at("Order").as_int64(), completed->at("Order").as_int64());
    // A failing completed hook fails its own step only.
    EXPECT_EQ(completed->at("Name"), "Complete runner");
    EXPECT_EQ(completed->at("Result"), "Failed");
    EXPECT_NE(job.Log("__job_completed_hook").find("completed hook"), std::string::npos);
    EXPECT_EQ(job.Json().at("result"), "Succeeded");
}

TEST_F(JobHooksTest, AFailingStartedHookFailsTheJobBeforeItsSteps) {
    const auto job = runWithHooks(script("started.sh", "echo refusing\nfalse\necho not reached\n"),
                                  script("completed.sh", "echo completed hook\n"));
    EXPECT_EQ(job.Record("__job_started_hook")->at("Result"), "Failed");
    EXPECT_EQ(job.Log("__job_started_hook").find("not reached"), std::string::npos);
    EXPECT_EQ(job.Record("work")->at("Result"), "Skipped");
    EXPECT_EQ(job.AllLogs().find("the step runs"), std::string::npos);
    EXPECT_EQ(job.Record("__job_completed_hook")->at("Result"), "Succeeded");
    EXPECT_EQ(job.Json().at("result"), "Failed");
}

}  // namespace
}  // namespace skerrow
