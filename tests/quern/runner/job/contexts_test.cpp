// The contexts and variables a job's steps see, as the service documents
// them, through the engine with real shell steps.
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/strings.h"
#include "quern/runner/engine_fixture.h"
#include "quern/runner/job/step_context_name.h"
#include "support/host_programs.h"

namespace quern::runner {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::EngineRun;
using ::testing::HasSubstr;

// Steps without an id are "__run", "__run_2", ...; an action "__owner_repo"
// with the same numbering; ids already given are never taken; every step
// keeps an id it was given.
TEST(StepContextNameTest, StepsWithoutAnIdAreNamedLikeTheServiceNamesThem) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> steps;  // id, uses ("" for a script)
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{{"", ""}, {"", ""}, {"", ""}}, {"__run", "__run_2", "__run_3"}},
        {{{"", "actions/checkout@v4"}, {"", ""}, {"", "actions/checkout@v3"}},
         {"__actions_checkout", "__run", "__actions_checkout_2"}},
        {{{"", "octo/tools/lint@main"}}, {"__octo_tools"}},
        {{{"build", ""}, {"", ""}}, {"build", "__run"}},
        {{{"__run", ""}, {"", ""}, {"", ""}}, {"__run", "__run_2", "__run_3"}},
        {{{"", ""}, {"__run_2", ""}, {"", ""}}, {"__run", "__run_2", "__run_3"}},
    };
    for (const auto& test : cases) {
        std::vector<model::Step> steps;
        for (const auto& [id, uses] : test.steps) {
            model::Step step;
            step.ID = id;
            step.Uses = uses;
            if (uses.empty()) step.Run = "true";
            steps.push_back(step);
        }
        AssignStepContextNames(steps);
        std::vector<std::string> names;
        for (const auto& step : steps) names.push_back(step.ID);
        EXPECT_EQ(names, test.names) << test.names.front();
    }
}

TEST(ContextsTest, GithubActionNamesTheStepAndTheStepsContextHoldsOnlyStepsWithAnId) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - run: echo "$GITHUB_ACTION ${{ github.action }}"
      - run: echo "$GITHUB_ACTION ${{ github.action }}"
      - id: own
        run: echo "$GITHUB_ACTION ${{ github.action }}"
      - run: echo "[${{ steps.__run.outcome }}] [${{ steps.own.outcome }}] ${{ contains(toJSON(steps), '__run') }}"
)");
    ASSERT_TRUE(run.Run("build"));
    EXPECT_THAT(run.Output(), ElementsAre("__run __run", "__run_2 __run_2", "own own", "[] [success] false"));
}

// Every step has its own environment files, and github.env and github.path
// name its GITHUB_ENV and GITHUB_PATH.
TEST(ContextsTest, EachStepHasItsOwnEnvironmentFiles) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - run: |
          echo "$GITHUB_ENV|$GITHUB_OUTPUT|$GITHUB_PATH|$GITHUB_STATE|$GITHUB_STEP_SUMMARY"
          echo "${{ github.env }}|${{ github.path }}"
      - run: |
          echo "$GITHUB_ENV|$GITHUB_OUTPUT|$GITHUB_PATH|$GITHUB_STATE|$GITHUB_STEP_SUMMARY"
          echo "${{ github.env }}|${{ github.path }}"
)");
    ASSERT_TRUE(run.Run("build"));
    auto output = run.Output();
    ASSERT_EQ(output.size(), 4u) << ::testing::PrintToString(output);
    auto first = common::SplitString(output[0], "|");
    auto second = common::SplitString(output[2], "|");
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), 5u);
    std::set<std::string> files(first.begin(), first.end());
    files.insert(second.begin(), second.end());
    EXPECT_EQ(files.size(), 10u) << output[0] << "\n" << output[2];
    EXPECT_FALSE(files.contains(""));
    EXPECT_EQ(output[1], first[0] + "|" + first[2]);
    EXPECT_EQ(output[3], second[0] + "|" + second[2]);
}

// The env context holds what the workflow, the job, the step and GITHUB_ENV
// set; the runner's own variables are in the step's environment only.
TEST(ContextsTest, TheEnvContextHoldsOnlyTheWorkflowsVariables) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
env: {W: w}
jobs:
  build:
    runs-on: self-hosted
    env: {J: j}
    steps:
      - run: echo "E=e" >> "$GITHUB_ENV"
      - env: {S: s}
        run: |
          echo "${{ env.W }},${{ env.J }},${{ env.S }},${{ env.E }}"
          echo "${{ env.HOME }},${{ env.PATH }},${{ env.CI }},${{ env.GITHUB_WORKSPACE }},${{ env.GITHUB_ENV }},${{ env.RUNNER_PERFLOG }}"
          echo "$CI,${GITHUB_WORKSPACE:+workspace}"
)");
    ASSERT_TRUE(run.Run("build"));
    EXPECT_THAT(run.Output(), ElementsAre("w,j,s,e", ",,,,,", "true,workspace"));
}

// GITHUB_* and RUNNER_* belong to the runner: env at any level and
// GITHUB_ENV cannot change them; NODE_OPTIONS cannot come from GITHUB_ENV.
// Each refusal is said in the step's log.
TEST(ContextsTest, TheRunnersVariablesAndNodeOptionsCannotBeOverwritten) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
name: wf
on: push
env: {GITHUB_WORKFLOW: mine}
jobs:
  build:
    runs-on: self-hosted
    env: {GITHUB_REF_NAME: mine}
    steps:
      - run: |
          echo "GITHUB_JOB=mine" >> "$GITHUB_ENV"
          echo "GITHUB_MINE=mine" >> "$GITHUB_ENV"
          echo "RUNNER_MINE=mine" >> "$GITHUB_ENV"
          echo "NODE_OPTIONS=--require=/tmp/x.js" >> "$GITHUB_ENV"
          echo "OK=yes" >> "$GITHUB_ENV"
      - env: {GITHUB_JOB: mine, GITHUB_ACTIONS: mine}
        run: |
          echo "$GITHUB_WORKFLOW|$GITHUB_JOB|$GITHUB_ACTIONS|${GITHUB_REF_NAME/mine/overwritten}"
          echo "${GITHUB_MINE-unset}|${RUNNER_MINE-unset}|${NODE_OPTIONS-unset}|$OK"
)");
    ASSERT_TRUE(run.Run("build"));
    auto output = run.Output();
    ASSERT_EQ(output.size(), 2u) << ::testing::PrintToString(output);
    EXPECT_EQ(output[0].substr(0, output[0].find_last_of('|')), "wf|build|true");
    EXPECT_EQ(output[0].find("overwritten"), std::string::npos) << output[0];
    EXPECT_EQ(output[1], "unset|unset|unset|yes");
    std::string messages;
    for (const auto& message : run.Messages()) messages += message + "\n";
    EXPECT_THAT(messages, HasSubstr("GITHUB_MINE is the runner's own variable"));
    EXPECT_THAT(messages, HasSubstr("RUNNER_MINE is the runner's own variable"));
    EXPECT_THAT(messages, HasSubstr("NODE_OPTIONS cannot be set through GITHUB_ENV"));
    EXPECT_THAT(messages, HasSubstr("GITHUB_ACTIONS is the runner's own variable: the step's env cannot change it"));
}

}  // namespace
}  // namespace quern::runner
