// Jobs through the engine's front door, their progress told to an observer.
#include "quern/runner/job/run_job.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/process_table.h"
#include "common/strings.h"
#include "quern/runner/engine_fixture.h"
#include "quern/runner/step/step_executor.h"
#include "support/host_programs.h"

namespace quern::runner {
namespace {

using ::testing::ElementsAre;
using testing::EngineRun;

// Each event as one line: "start Main a", "end Main a failure/success",
// "skip Main b", "set up success", "command set-output a name=x", "job
// failure".
class EventRecorder : public JobObserver {
public:
    // Every callback formats one line and appends it under mu_. Events reads under the same lock
    // and returns a copy, so the list can be read while a job still reports.
    void JobStarted(const std::string& name) override { add("job " + name); }
    void PhaseCompleted(JobPhase phase, model::StepStatus result) override {
        add(fmt::format("{} {}", String(phase), model::String(result)));
    }
    void StepStarted(const StepEvent& step) override { add(fmt::format("start {} {}", String(step.Stage), step.Name)); }
    void StepCompleted(const StepEvent& step, const model::StepResult& result) override {
        // Outputs are appended only when non-empty, in FormatMap form such as map[x:42].
        add(fmt::format("end {} {} {}/{}{}", String(step.Stage), step.ID, model::String(result.Outcome),
                        model::String(result.Conclusion),
                        result.Outputs.empty() ? "" : " " + common::FormatMap(result.Outputs)));
    }
    void StepSkipped(const StepEvent& step) override { add(fmt::format("skip {} {}", String(step.Stage), step.ID)); }
    void CommandSeen(const CommandEvent& command) override {
        add(fmt::format("command {} {} {}", command.Name, command.StepID, command.Data));
    }
    void JobCompleted(const JobOutcome& outcome) override {
        add(fmt::format("job {} {}", String(outcome.Result), common::FormatMap(outcome.Outputs)));
    }

    std::vector<std::string> Events() const {
        std::lock_guard lock(mu_);
        return events_;
    }

private:
    void add(std::string event) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
    }

    // mutable so the const Events can still lock it.
    mutable std::mutex mu_;
    std::vector<std::string> events_;
};

TEST(RunJobTest, StepsAreReportedInOrderWithTheirResultsAndOutputs) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    outputs: {answer: '${{ steps.first.outputs.x }}'}
    steps:
      - {id: first, name: "First ${{ format('{0}', 2) }}", run: 'echo x=42 >> "$GITHUB_OUTPUT"; echo "::add-mask::hidden"'}
      - {id: broken, run: 'exit 3', continue-on-error: true}
      - {id: never, if: failure(), run: echo never}
      - {id: last, run: 'echo "::warning file=a.c::careful"'}
)");
    EventRecorder events;
    // Run takes the job name, an empty argument, a context and the observer. It returns true for a
    // job that ran, even one whose result is failure.
    ASSERT_TRUE(run.Run("build", {}, common::Context::Background(), &events));
    // The step name is expanded (First 2) or falls back to the command text, and the add-mask data
    // shows as ***. broken has outcome failure but conclusion success from continue-on-error, so
    // failure() is false and never is skipped. The job output answer resolves to 42 from first's
    // output.
    EXPECT_THAT(events.Events(),
                ElementsAre("job build", "Set up job success", "start Main First 2", "command add-mask first ***",
                            "end Main first success/success map[x:42]", "start Main exit 3",
                            "end Main broken failure/success", "skip Main never",
                            "start Main echo \"::warning file=a.c::careful\"", "command warning last careful",
                            "end Main last success/success", "Complete job success", "job success map[answer:42]"));
    EXPECT_EQ(run.Result("build"), JobStatus::Success);
}

TEST(RunJobTest, ACancelledJobEndsCancelledStepsAndRunsAlwaysSteps) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - {id: long, run: 'echo started; sleep 60'}
      - {id: next, run: echo next}
      - {id: cleanup, if: always(), run: echo cleanup}
)");
    EventRecorder events;
    // Cancels from another thread once the first step prints started, so the cancel lands
    // mid-step. The jthread joins at scope end.
    std::jthread canceller([&run] {
        run.Recorder().WaitForOutput("started");
        run.CancelJob();
    });
    ASSERT_TRUE(run.Run("build", {}, common::Context::Background(), &events));
    // The running step ends failure/failure and next is skipped. The always() cleanup still runs.
    // Complete job reports success, yet the job itself ends as failure with no outputs.
    EXPECT_THAT(events.Events(),
                ElementsAre("job build", "Set up job success", "start Main echo started; sleep 60",
                            "end Main long failure/failure", "skip Main next", "start Main echo cleanup",
                            "end Main cleanup success/success", "Complete job success", "job failure map[]"));
}

TEST(RunJobTest, AJobThatCannotRunIsStillStartedAndCompleted) {
    // The job name below is not in this workflow.
    EngineRun run("on: push\njobs:\n  build: {runs-on: self-hosted, steps: [{run: echo}]}\n");
    EventRecorder events;
    EXPECT_FALSE(run.Run("missing", {}, common::Context::Background(), &events));
    // The observer still gets the start and a failed completion, and Run returns false.
    EXPECT_THAT(events.Events(), ElementsAre("job missing", "job failure map[]"));
}

// Processes that steps leave running end with the job, even a failed one:
// those in a step's process group, and those that left it but carry the
// job's tracking variable. One that left both behind on purpose stays.
TEST(RunJobTest, ProcessesTheStepsLeftRunningEndWithTheJob) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    REQUIRE_HOST_PROGRAM(sleep, "sleep");
    // The setsid cases run only where setsid exists. Without it, only the in-group and
    // cleared-environment processes are checked.
    const bool canLeaveGroup = skerrow::testing::FindHostProgram("setsid").has_value();
    skerrow::testing::TempDir pids;
    // Each process says who it is once it is where its case needs it; the
    // step waits for all of them.
    const std::string writePid = "sh -c 'echo $$ > \"$0\"; exec sleep 300'";
    std::vector<std::string> names = {"in-group", "no-environment"};
    std::string script = "sleep 300 & echo $! > \"$PIDS/in-group\"\n";
    // env -i clears the environment, tracking variable included, while the process stays in the
    // step's process group.
    script += "env -i " + writePid + " \"$PIDS/no-environment\" &\n";
    if (canLeaveGroup) {
        script += "setsid " + writePid + " \"$PIDS/own-session\" &\n";
        // Leaves the group through setsid and sets the tracking variable to empty, so it escapes
        // both checks; this is the process expected to stay.
        script += "RUNNER_TRACKING_ID= setsid " + writePid + " \"$PIDS/kept\" &\n";
        names.insert(names.end(), {"own-session", "kept"});
    }
    // The step waits until every pid file is non-empty, so each process is in place before the
    // step ends.
    for (const auto& name : names) script += "until [ -s \"$PIDS/" + name + "\" ]; do sleep 0.01; done\n";
    EngineRun run(fmt::format(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    env: {{PIDS: '{}'}}
    steps:
      - run: {}
      - run: exit 1
)",
                              pids.Path().string(), common::Quote(script)));
    // The second step fails the job, so cleanup is checked for a failed job too.
    ASSERT_TRUE(run.Run("build"));
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);

    auto pidOf = [&](const std::string& name) {
        auto text = pids.Read(name);
        EXPECT_FALSE(text.empty()) << name;
        return static_cast<pid_t>(std::atoi(text.c_str()));
    };
    auto live = [](pid_t pid) {
        auto processes = common::ListUserProcesses();
        return std::any_of(processes.begin(), processes.end(), [pid](const auto& p) { return p.Pid == pid; });
    };
    const auto messages = run.Messages();
    for (const auto& name : names) {
        // kept is checked separately below, because it must survive.
        if (name == "kept") continue;
        auto pid = pidOf(name);
        EXPECT_FALSE(live(pid)) << name;
        // Named as the system knows it then ("sleep", or "sh" just before).
        EXPECT_THAT(messages,
                    ::testing::Contains(::testing::AllOf(::testing::StartsWith(fmt::format("Ended process {} (", pid)),
                                                         ::testing::EndsWith("), which the job left running"))))
            << name;
    }
    // The surviving process is killed afterwards, so the test leaves nothing running.
    if (canLeaveGroup) {
        auto kept = pidOf("kept");
        EXPECT_TRUE(live(kept));
        ::kill(kept, SIGKILL);
    }
}

}  // namespace
}  // namespace quern::runner
