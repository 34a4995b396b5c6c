// Workflow commands and run steps in a whole job on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quern/runner/engine_fixture.h"
#include "quern/runner/step/step_executor.h"
#include "support/host_programs.h"

namespace quern::runner {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::EngineRun;
using ::testing::Not;

// Step a masks "s3cret", sets output x and stops commands with token "tok". Until "::tok::" is
// printed, "::warning::..." is logged with the ⚙ prefix instead of as a warning; "::error::..."
// afterwards acts again. Step b's CRLF-ended output is masked, and step c's unknown shell fails
// the job.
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
    // Run succeeds while the job's result is Failure, because a failed step fails the job and not
    // its run.
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
    // None of step a's lines appear, since each one was a command that was consumed.
    EXPECT_THAT(run.Output(), ElementsAre("got from a ***", "two", "Cannot find: nosuchshell in PATH"));
    auto messages = run.Messages();
    EXPECT_THAT(messages, Contains("  ⚙  ***"));
    EXPECT_THAT(messages, Contains("  ⚙  ::warning::not a warning\n"));
    EXPECT_THAT(messages, Contains("  ❗  ::error::an error\n"));
    EXPECT_THAT(messages, Not(Contains("  🚧  ::warning::not a warning\n")));
    EXPECT_THAT(messages, Contains("  ❌  Failure - Main true"));
    // The error command's entry records the command name, its argument and the step id, the latter
    // in brackets.
    auto error = run.Find("  ❗  ::error::an error\n");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text("command"), "error");
    EXPECT_EQ(error->Text("arg"), "an error");
    EXPECT_EQ(error->Text("stepID"), "[a]");
}

// Keeps the annotations and summaries of a job as "<step> <level> <message>"
// and "<step> <stage> <content>".
class UiRecorder : public JobObserver {
public:
    // Properties follow the message as " key=value" in the order the event holds them.
    void AnnotationAdded(const AnnotationEvent& annotation) override {
        std::string text = annotation.StepID + " " + std::string(String(annotation.Level)) + " " + annotation.Message;
        for (const auto& [key, value] : annotation.Properties) text += " " + key + "=" + value;
        annotations.push_back(text);
    }
    // The summary content is stored after the step id and stage name, unchanged.
    void SummaryWritten(const SummaryEvent& summary) override {
        summaries.push_back(summary.StepID + " " + std::string(String(summary.Stage)) + " " + summary.Content);
    }
    std::vector<std::string> annotations;
    std::vector<std::string> summaries;
};

// The notice's "$PWD/docs/a.md" is expected as "docs/a.md", and the secret is masked in the
// notice. Step big writes 1100000 bytes against a limit of 1024k, so it gets an error annotation
// and no summary. The exit code of the continue-on-error step still becomes an error annotation.
TEST(WorkflowCommandsJobTest, AnnotationsAndSummariesReachTheObserver) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - id: annotate
        run: |
          echo "::notice file=$PWD/docs/a.md,line=2::see $SECRET"
          echo "# Report of $SECRET" >> "$GITHUB_STEP_SUMMARY"
          echo "::add-mask::hide-me"
          echo "all good, hide-me" >> "$GITHUB_STEP_SUMMARY"
        env:
          SECRET: ${{ secrets.S }}
      - id: big
        run: head -c 1100000 /dev/zero | tr '\0' x >> "$GITHUB_STEP_SUMMARY"
      - id: fail
        continue-on-error: true
        run: exit 3
)");
    // Secrets are set before Run, which hands the shared configuration to the job.
    run.Configuration().Secrets = {{"S", "s3cr3t-value"}};
    UiRecorder recorder;
    ASSERT_TRUE(run.Run("build", {}, common::Context::Background(), &recorder));
    EXPECT_THAT(recorder.annotations,
                ElementsAre("annotate notice see *** file=docs/a.md line=2",
                            "big error $GITHUB_STEP_SUMMARY upload aborted, supports content up to a size of 1024k, "
                            "got 1075k.",
                            "fail error Process completed with exit code 3."));
    // Summaries and annotations are masked like the log.
    EXPECT_THAT(recorder.summaries, ElementsAre("annotate Main # Report of ***\nall good, ***\n"));
}

}  // namespace
}  // namespace quern::runner
