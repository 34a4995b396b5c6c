// Workflow commands and run steps in a whole job on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quern/runner/engine_fixture.h"
#include "support/host_programs.h"

namespace quern::runner {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::EngineRun;
using ::testing::Not;

TEST(WorkflowCommandsJobTest, CommandsActOnTheJobAndNeverReachTheOutput) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - id: a
        run: |
          echo "::add-mask::s3cret"
          echo "::set-output name=x::from a"
          echo "::stop-commands::tok"
          echo "::warning::not a warning"
          echo "::tok::"
          echo "::error::an error"
      - id: b
        run: "echo \"got ${{ steps.a.outputs.x }} s3cret\"\r\necho two\r\n"
      - id: c
        shell: nosuchshell {0}
        run: 'true'
)");
    ASSERT_TRUE(run.Run("build"));
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
    EXPECT_THAT(run.Output(), ElementsAre("got from a ***", "two", "Cannot find: nosuchshell in PATH"));
    auto messages = run.Messages();
    EXPECT_THAT(messages, Contains("  ⚙  ***"));
    EXPECT_THAT(messages, Contains("  ⚙  ::warning::not a warning\n"));
    EXPECT_THAT(messages, Contains("  ❗  ::error::an error\n"));
    EXPECT_THAT(messages, Not(Contains("  🚧  ::warning::not a warning\n")));
    EXPECT_THAT(messages, Contains("  ❌  Failure - Main true"));
    auto error = run.Find("  ❗  ::error::an error\n");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text("command"), "error");
    EXPECT_EQ(error->Text("arg"), "an error");
    EXPECT_EQ(error->Text("stepID"), "[a]");
}

}  // namespace
}  // namespace quern::runner
