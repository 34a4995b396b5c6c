// Jobs of real shell steps run through the job executor on this machine.
#include "quern/runner/job/job_executor.h"

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quern/runner/engine_fixture.h"
#include "support/host_programs.h"

namespace quern::runner {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::EngineRun;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Step results are logged as the enum's integer value, so expected fields are built the same way.
common::log::FieldValue status(model::StepStatus value) { return static_cast<std::int64_t>(value); }

// Keeps only stage messages, picked out by their leading marker: a step starting, succeeding or
// failing, the matrix line, and the job's end.
std::vector<std::string> stageLines(const EngineRun& run) {
    std::vector<std::string> lines;
    for (const auto& message : run.Messages()) {
        if (message.starts_with("⭐") || message.starts_with("  ✅") || message.starts_with("  ❌") ||
            message.starts_with("🏁") || message.starts_with("🧪")) {
            lines.push_back(message);
        }
    }
    return lines;
}

// Expected order: Set up job, then the matrix line, each main step, Complete job, and finally the
// job result. A step is named by its name, or by its run text when it has none.
TEST(JobExecutorTest, TwoStepsLogTheirStagesInOrderWithTheFieldsOfTheTimeline) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: [self-hosted, ubuntu-latest]
    strategy: {matrix: {os: [linux]}}
    steps:
      - {id: first, name: First, run: echo one}
      - run: echo two
)");
    // strategy.matrix yields one combination, os: linux. Passing it to Run is what produces the
    // Matrix line.
    auto matrix = run.Workflow().GetJob("build")->GetMatrixes();
    ASSERT_TRUE(matrix);
    ASSERT_TRUE(run.Run("build", matrix->front()));
    EXPECT_THAT(stageLines(run),
                ElementsAre("⭐ Run Set up job", "  ✅  Success - Set up job", "🧪  Matrix: map[os:linux]",
                            "⭐ Run Main First", "  ✅  Success - Main First", "⭐ Run Main echo two",
                            "  ✅  Success - Main echo two", "⭐ Run Complete job", "  ✅  Success - Complete job",
                            "🏁  Job succeeded"));
    EXPECT_THAT(run.Output(), ElementsAre("one", "two"));

    auto setUp = run.Find("  ✅  Success - Set up job");
    ASSERT_TRUE(setUp);
    EXPECT_EQ(setUp->Text("step"), "Set up job");
    // The Set up and Complete stages carry reserved ids under stepid. Only main steps have a
    // stepID field.
    EXPECT_EQ(*setUp->Field("stepid"), common::log::FieldValue::List{"--setup-job"});
    EXPECT_EQ(*setUp->Field("stepResult"), status(model::StepStatus::Success));
    EXPECT_EQ(setUp->Field("stepID"), nullptr);
    auto complete = run.Find("⭐ Run Complete job");
    ASSERT_TRUE(complete);
    EXPECT_EQ(*complete->Field("stepid"), common::log::FieldValue::List{"--complete-job"});

    auto main = run.Find("  ✅  Success - Main First");
    ASSERT_TRUE(main);
    EXPECT_EQ(*main->Field("stepID"), common::log::FieldValue::List{"first"});
    EXPECT_EQ(main->Text("stage"), "Main");
    EXPECT_EQ(main->Text("step"), "First");
    EXPECT_EQ(*main->Field("stepResult"), status(model::StepStatus::Success));
    // Steps without an ID are named as the service names them.
    auto second = run.Find("⭐ Run Main echo two");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second->Field("stepID"), common::log::FieldValue::List{"__run"});
    auto done = run.Find("🏁  Job succeeded");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Text("jobResult"), "success");
    EXPECT_EQ(done->Text("job"), "build");
    // A successful job's directory is removed.
    EXPECT_FALSE(std::filesystem::exists(run.Context().JobContainer->GetQuernPath()));
}

// After broken fails, only steps whose condition calls failure() or always() run. The plain step
// is skipped and logged at Debug with an empty condition text. As the first step without an id, it
// is stored under __run with a Skipped conclusion.
TEST(JobExecutorTest, AFailingStepFailsTheJobAndTheNextStepsDecideByTheirConditions) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - {id: broken, run: 'echo before; exit 3'}
      - {name: skipped, run: echo skipped}
      - {name: on failure, if: failure(), run: 'echo failure ${{ steps.broken.outcome }}'}
      - {name: always, if: always(), run: echo always}
      - {name: by outcome, if: "${{ failure() && steps.broken.conclusion == 'failure' }}", run: echo by outcome}
      - {name: success only, if: success(), run: echo success}
)");
    EXPECT_TRUE(run.Run("build"));  // a failed step fails the job, not its executor
    EXPECT_THAT(run.Output(), ElementsAre("before", "failure failure", "always", "by outcome"));
    auto failed = run.Find("  ❌  Failure - Main echo before; exit 3");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->level, common::log::Level::Error);
    EXPECT_EQ(*failed->Field("stepResult"), status(model::StepStatus::Failure));
    auto skipped = run.Find("Skipping step 'skipped' due to ''");
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->level, common::log::Level::Debug);
    EXPECT_EQ(*skipped->Field("stepResult"), status(model::StepStatus::Skipped));
    EXPECT_EQ(run.Context().StepResults.at("__run").Conclusion, model::StepStatus::Skipped);

    auto done = run.Find("🏁  Job failed");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Text("jobResult"), "failure");
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
    // The directory of a failed job stays for a look, unless AutoRemove.
    EXPECT_TRUE(std::filesystem::exists(run.Context().JobContainer->GetQuernPath()));
}

// continue-on-error keeps outcome failure but sets conclusion success, so job.status stays
// success.
TEST(JobExecutorTest, ContinueOnErrorKeepsTheOutcomeButNotTheFailure) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - {id: x, run: exit 1, continue-on-error: true}
      - run: echo ${{ steps.x.outcome }} ${{ steps.x.conclusion }} ${{ job.status }}
)");
    run.Configuration().AutoRemove = true;
    ASSERT_TRUE(run.Run("build"));
    EXPECT_THAT(run.Output(), ElementsAre("failure success success"));
    EXPECT_THAT(run.Messages(),
                IsSupersetOf({"Failed but continue next step", "  ❌  Failure - Main exit 1", "🏁  Job succeeded"}));
}

// The first step writes every environment file: GITHUB_ENV with a heredoc delimiter for the
// multi-line value, plus GITHUB_OUTPUT, GITHUB_STATE, GITHUB_PATH and the summary. The second step
// sees each of them.
TEST(JobExecutorTest, EnvironmentFilesCarryValuesToLaterSteps) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - id: write
        run: |
          echo A=1 >> "$GITHUB_ENV"
          printf 'LINES<<EOF\nfirst\nsecond\nEOF\n' >> "$GITHUB_ENV"
          echo out=value >> "$GITHUB_OUTPUT"
          echo kept=state >> "$GITHUB_STATE"
          mkdir -p "$RUNNER_TEMP/bin" && printf '#!/bin/sh\necho tool ran\n' > "$RUNNER_TEMP/bin/qtool"
          chmod +x "$RUNNER_TEMP/bin/qtool" && echo "$RUNNER_TEMP/bin" >> "$GITHUB_PATH"
          echo '# Summary' >> "$GITHUB_STEP_SUMMARY"
      - run: |
          echo "A=$A"
          echo "$LINES"
          echo "out=${{ steps.write.outputs.out }} env=${{ env.A }}"
          qtool
          wc -c < "$GITHUB_ENV" | tr -d ' '
          wc -c < "$GITHUB_OUTPUT" | tr -d ' '
)");
    ASSERT_TRUE(run.Run("build"));
    // The two 0s show that the second step's GITHUB_ENV and GITHUB_OUTPUT start empty, because
    // every step gets its own files.
    EXPECT_THAT(run.Output(), ElementsAre("A=1", "first", "second", "out=value env=1", "tool ran", "0", "0"));
    // State is kept per step id, here write, in IntraActionState.
    EXPECT_EQ(run.Context().IntraActionState["write"]["kept"], "state");
    auto summary = run.Find("  ⚙  Summary - # Summary\n");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->Text("command"), "summary");
    EXPECT_EQ(summary->Text("content"), "# Summary\n");
    EXPECT_THAT(run.Messages(), Contains("  ⚙  ::set-env:: A=1"));
    EXPECT_THAT(run.Messages(), Contains("  ⚙  ::set-output:: out=value"));
}

// A GITHUB_ENV line without a separator fails the step, but GITHUB_OUTPUT is still read. So the
// always() step sees the output, and the job fails.
TEST(JobExecutorTest, AMalformedEnvironmentFileFailsTheStepButTheOthersAreRead) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - id: bad
        run: |
          echo 'no separator' >> "$GITHUB_ENV"
          echo out=kept >> "$GITHUB_OUTPUT"
      - {if: always(), run: 'echo ${{ steps.bad.outputs.out }}'}
)");
    ASSERT_TRUE(run.Run("build"));
    EXPECT_THAT(run.Output(), ElementsAre("kept"));
    EXPECT_THAT(run.Messages(), Contains(HasSubstr("invalid format 'no separator'")));
    EXPECT_THAT(run.Messages(), Contains("🏁  Job failed"));
}

// The job default sub is relative to the workspace, whose path ends in hostexecutor. The first
// step uses '.' to create sub before the others run there. A step's working-directory and shell
// override the defaults, and the workflow's sh is replaced by bash for the last step only.
TEST(JobExecutorTest, WorkingDirectoriesAndDefaults) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
defaults: {run: {shell: sh}}
jobs:
  build:
    runs-on: self-hosted
    defaults: {run: {working-directory: sub}}
    steps:
      - {working-directory: ., run: mkdir -p sub/deeper}
      - run: pwd
      - {working-directory: sub/deeper, run: pwd}
      - {working-directory: /, shell: bash, run: 'pwd; [ -n "$BASH_VERSION" ] && echo bash'}
)");
    ASSERT_TRUE(run.Run("build"));
    auto output = run.Output();
    ASSERT_EQ(output.size(), 4u);
    EXPECT_THAT(output[0], ::testing::EndsWith("/hostexecutor/sub"));
    EXPECT_THAT(output[1], ::testing::EndsWith("/hostexecutor/sub/deeper"));
    EXPECT_EQ(output[2], "/");
    EXPECT_EQ(output[3], "bash");  // the step's own shell
}

// Cancelling during the first step reevaluates its condition. If it is still true, the step
// finishes; otherwise the step is stopped and fails. The plain second step is skipped, while the
// always() cleanup runs and sees job.status cancelled.
TEST(JobExecutorTest, ACancellationReevaluatesTheRunningStepsConditionAndAlwaysStepsStillRun) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    struct Case {
        std::string name;
        std::string running;  // the first step, running when the job is cancelled
        std::vector<std::string> output;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"always() keeps running",
         "{if: always(), run: 'echo started; sleep 1; echo finished'}",
         {"started", "finished", "cleanup cancelled"},
         {"Reevaluate condition always() due to cancellation", "Result condition keepStepRunning=true"}},
        {"the default condition is cancelled",
         "{run: 'echo started; sleep 60; echo not reached'}",
         {"started", "cleanup cancelled"},
         {"Result condition keepStepRunning=false", "  ❌  Failure - Main echo started; sleep 60; echo not reached"}},
        // The condition reads the step's outputs while the step keeps
        // setting them (a race that make tsan shows).
        {"the condition reads what the running step changes",
         "{id: busy, if: \"!cancelled() || steps.busy.outputs.n == 'x'\", run: 'echo started; for i in $(seq 2000); "
         "do echo ::set-output name=n$i::$i; done; sleep 60'}",
         {"started", "cleanup cancelled"},
         {"Result condition keepStepRunning=false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - )" + c.running +
                      R"(
      - {name: skipped, run: echo skipped}
      - {name: cleanup, if: always(), run: 'echo cleanup ${{ job.status }}'}
)");
        // Waiting for started makes the cancel land while the step is running. The jthread is
        // declared after run, so it is joined before run is destroyed.
        std::jthread canceller([&run] {
            run.Recorder().WaitForOutput("started");
            run.CancelJob();
        });
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(run.Run("build"));
        // The 30-second bound shows the sleep 60 steps are stopped rather than waited out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_THAT(run.Output(), ElementsAreArray(c.output));
        EXPECT_THAT(run.Messages(), IsSupersetOf(c.messages));
    }
}

// Jobs skipped for a label with no mapping or for a false condition return success. Jobs that need
// a container, and a condition that fails to evaluate, return an error. The step runs in none of
// these cases.
TEST(JobExecutorTest, JobsThatDoNotRunOnThisMachine) {
    struct Case {
        std::string name;
        std::string job;
        std::string expected;  // a message of the run
        bool fails;            // the job's executor returns an error
    };
    const std::vector<Case> cases = {
        {"unsupported platform", "{runs-on: [macos-13], steps: [{run: echo x}]}",
         "🚧  Skipping unsupported platform -- Try running with `-P macos-13=...`", false},
        // A runner takes a job only when it has every label the job names.
        {"one label not mapped", "{runs-on: [self-hosted, gpu], steps: [{run: echo x}]}",
         "🚧  Skipping unsupported platform -- Try running with `-P gpu=...`", false},
        {"a matrix label not mapped",
         "{strategy: {matrix: {os: [windows-latest]}}, runs-on: [self-hosted, '${{ matrix.os }}'], "
         "steps: [{run: echo x}]}",
         "🚧  Skipping unsupported platform -- Try running with `-P windows-latest=...`", false},
        {"condition false", "{if: 'false', runs-on: self-hosted, steps: [{run: echo x}]}",
         "Skipping job 'build' due to 'false'", false},
        {"job container", "{runs-on: self-hosted, container: alpine, steps: [{run: echo x}]}", "🚀  Start image=alpine",
         true},
        {"service with an image", "{runs-on: self-hosted, services: {db: {image: postgres}}, steps: [{run: echo x}]}",
         "  ❌  Failure - Set up job", true},
        {"bad condition", "{if: \"fromJSON('x')\", runs-on: self-hosted, steps: [{run: echo x}]}", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run("on: push\njobs:\n  build: " + c.job + "\n");
        auto matrix = run.Workflow().GetJob("build")->GetMatrixes();
        ASSERT_TRUE(matrix);
        // A job with no strategy yields no combinations, so an empty one is passed.
        auto status = run.Run("build", matrix->empty() ? model::MatrixCombination{} : matrix->front());
        EXPECT_EQ(!status, c.fails);
        EXPECT_THAT(run.Output(), Not(Contains("x")));
        if (!c.expected.empty()) {
            bool logged = false;
            for (const auto& entry : run.Entries()) logged = logged || entry.message == c.expected;
            EXPECT_TRUE(logged) << c.expected;
        }
    }
}

TEST(JobExecutorTest, AJobThatNeedsAContainerFailsInSetUpWithoutCompleteJob) {
    EngineRun run("on: push\njobs:\n  build: {runs-on: self-hosted, container: {image: alpine}, steps: [{run: x}]}\n");
    auto status = run.Run("build");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "failed to create job container");
    // A container failure ends the job right after a failed Set up job; Complete job is never
    // logged.
    EXPECT_THAT(stageLines(run), ElementsAre("⭐ Run Set up job", "  ❌  Failure - Set up job", "🏁  Job failed"));
    EXPECT_THAT(run.Messages(), Contains("failed to create job container"));
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
}

TEST(JobExecutorTest, AJobWithoutStepsOnlySaysSo) {
    EngineRun run("on: push\njobs:\n  build: {runs-on: self-hosted, steps: []}\n");
    ASSERT_TRUE(run.Run("build"));
    EXPECT_TRUE(run.Find("No steps found"));
    // A job without steps logs only that fact, with no Set up stage at all.
    EXPECT_THAT(run.Messages(), Not(Contains(HasSubstr("Set up job"))));
}

}  // namespace
}  // namespace quern::runner
