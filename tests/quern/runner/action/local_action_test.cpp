// Actions of the workspace (`uses: ./path`) run by the engine: JavaScript
// actions written with the real toolkit, how their manifest is found, and
// what fails and how.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "quern/runner/action/action_fixture.h"
#include "quern/runner/action/step_action_local.h"
#include "quern/runner/engine_fixture.h"
#include "quern/runner/step/step_factory.h"

namespace quern::runner {
namespace {

using testing::ActionsToolkit;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::EngineRun;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::WriteTree;

// A JavaScript action with inputs, an output, saved state and a post
// stage; it fails when its input "fail" is "true".
const std::map<std::string, std::string> kHelloAction = {
    {"action.yml", R"(
name: hello
inputs:
  who:
    description: whom to greet
    default: world
  my input-x:
    description: a name with a blank and a dash
    default: ${{ github.event_name }}-default
outputs:
  greeting:
    description: the greeting
runs:
  using: node20
  main: main.js
  post: post.js
)"},
    {"main.js", R"(
const core = require('@actions/core');
const who = core.getInput('who');
console.log(`hello ${who} x=${process.env['INPUT_MY_INPUT-X']}`);
core.setOutput('greeting', `hi ${who}`);
core.saveState('seen', `state of ${who}`);
if (core.getInput('fail') === 'true') core.setFailed(`${who} asked to fail`);
)"},
    {"post.js", R"(
const core = require('@actions/core');
console.log(`post ${core.getState('seen')}`);
)"},
};

// Sets NODE_PATH so require('@actions/core') resolves, and sets the event name that the default
// ${{ github.event_name }}-default expands with.
EngineRun& withToolkit(EngineRun& run, const std::string& toolkit) {
    run.Configuration().Env["NODE_PATH"] = toolkit;
    run.Configuration().EventName = "push";
    return run;
}

// The input "my input-x" reaches the script as INPUT_MY_INPUT-X: upper case, with the blank turned
// into an underscore and the dash kept. Its default expands to push-default unless a with value is
// given.
TEST(LocalActionTest, JavaScriptActionGetsInputsAndStateAndRunsPostStagesInReverse) {
    REQUIRE_ACTIONS_TOOLKIT(toolkit);
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - id: first
        uses: ./actions/hello
        with: {who: alice}
      - run: echo "got ${{ steps.first.outputs.greeting }}"
      - id: skipped
        if: false
        uses: ./actions/hello
      - id: failing
        uses: ./actions/hello
        with: {who: bob, fail: "true", my input-x: given}
      - run: echo not reached
      - if: always()
        run: echo after
)");
    withToolkit(run, toolkit);
    WriteTree(run.Configuration().Workdir + "/actions/hello", kHelloAction);
    ASSERT_TRUE(run.Run("build"));
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
    // The ::error:: command from setFailed is consumed by the engine: it appears in Messages,
    // never as a line of output.
    EXPECT_THAT(run.Output(), Contains("::error::bob asked to fail").Times(0));
    std::vector<std::string> lines;
    for (const auto& line : run.Output()) {
        if (!line.starts_with("::")) lines.push_back(line);
    }
    // The skipped step has no post stage; the failed one's runs (always()),
    // last step first.
    EXPECT_THAT(lines, ElementsAre("hello alice x=push-default", "got hi alice", "hello bob x=given", "after",
                                   "post state of bob", "post state of alice"));
    EXPECT_THAT(run.Messages(), Contains(HasSubstr("bob asked to fail")));
}

// Checks that action.yml or action.yaml is found and that symlinks are followed for up to 10 hops;
// a loop and a chain of 11 links both fail. A Dockerfile alone or a docker manifest is
// unsupported, and a node script's exit status or signal is reported.
TEST(LocalActionTest, ManifestIsFoundOrTheStepFailsWithAClearMessage) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;  // below the action's directory "a"
        std::string expected;                      // output line, or error text
    };
    const std::string nodeAction = "runs: {using: node20, main: main.js}\n";
    const std::vector<Case> cases = {
        {"action.yaml alone", {{"a/action.yaml", nodeAction}, {"a/main.js", "console.log('from yaml')"}}, "from yaml"},
        {"link to a shared manifest",
         {{"shared/action.yml", "runs: {using: node20, main: ../a/main.js}\n"},
          {"a/action.yml", "->../shared/action.yml"},
          {"a/main.js", "console.log('linked')"}},
         "linked"},
        {"no manifest",
         {{"a/README", "nothing"}},
         "failed to read 'action.yml' from action './a' with path '' of step lstat "},
        {"Dockerfile", {{"a/Dockerfile", "FROM scratch\n"}}, "Unsupported Operation"},
        {"container manifest", {{"a/action.yml", "runs: {using: docker, image: alpine}\n"}}, "Unsupported Operation"},
        {"unknown runs.using", {{"a/action.yml", "runs: {using: java, main: x}\n"}}, "got java"},
        {"manifest with errors", {{"a/action.yml", "runs:\n  using: node20\n  main: [1\n"}}, "line 3"},
        {"link loop",
         {{"a/action.yml", "->action.yaml"}, {"a/action.yaml", "->action.yml"}},
         "max depth 10 of symlinks exceeded while reading"},
        {"chain of 11 links",
         {{"a/action.yml", "->l1"},
          {"a/l1", "->l2"},
          {"a/l2", "->l3"},
          {"a/l3", "->l4"},
          {"a/l4", "->l5"},
          {"a/l5", "->l6"},
          {"a/l6", "->l7"},
          {"a/l7", "->l8"},
          {"a/l8", "->l9"},
          {"a/l9", "->l10"},
          {"a/l10", "->l11"},
          {"a/l11", nodeAction}},
         "max depth 10 of symlinks exceeded while reading"},
        {"script exits non-zero", {{"a/action.yml", nodeAction}, {"a/main.js", "process.exit(3)"}}, "exit status 3"},
        {"script killed",
         {{"a/action.yml", nodeAction}, {"a/main.js", "process.kill(process.pid, 'SIGKILL')"}},
         "signal"},
    };
    auto node = skerrow::testing::FindHostProgram("node");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - uses: ./a
      - if: always()
        run: echo later
)");
        WriteTree(run.Configuration().Workdir, c.files);
        ASSERT_TRUE(run.Run("build"));
        // runsNode marks the two cases expected to succeed; they are skipped when node is absent.
        const bool runsNode = c.expected == "from yaml" || c.expected == "linked";
        if (runsNode && !node) continue;
        auto output = run.Output();
        // The always() step runs in every case, so a failing action fails its step and the job but
        // not the engine run.
        EXPECT_THAT(output, Contains("later"));
        if (runsNode) {
            EXPECT_EQ(run.Result("build"), JobStatus::Success);
            EXPECT_THAT(output, Contains(c.expected));
        } else {
            EXPECT_EQ(run.Result("build"), JobStatus::Failure);
            EXPECT_THAT(run.Messages(), Contains(HasSubstr(c.expected)));
        }
    }
}

// A second thread waits for the first step's "started" line and then cancels the job; without
// that, main.js would run for 60 seconds.
TEST(LocalActionTest, CancellingTheJobStopsTheMainStageAndPostStagesStillRun) {
    REQUIRE_HOST_PROGRAM(node, "node");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - uses: ./slow
      - uses: ./slow
)");
    WriteTree(run.Configuration().Workdir,
              {{"slow/action.yml", "runs: {using: node20, main: main.js, post: post.js}\n"},
               {"slow/main.js", "console.log('started'); setTimeout(() => console.log('finished'), 60000);"},
               {"slow/post.js", "console.log('post ran');"}});
    // std::jthread joins when it goes out of scope, so the canceller has finished before the test
    // returns.
    std::jthread canceller([&run] {
        run.Recorder().WaitForOutput("started");
        run.CancelJob();
    });
    ASSERT_TRUE(run.Run("build"));
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
    // The second step never started, so only the first one's post runs.
    EXPECT_THAT(run.Output(), ElementsAre("started", "post ran"));
    EXPECT_THAT(run.Messages(), Contains(HasSubstr("this step has been cancelled")));
}

// PATH is cut down to a directory that holds only a link to sh, so node cannot be found while
// shell steps still run. The message must name the requested runtime node24 and an install
// command.
TEST(LocalActionTest, MissingNodeSaysWhatToInstall) {
    REQUIRE_HOST_PROGRAM(sh, "sh");
    skerrow::testing::TempDir bin;
    std::filesystem::create_symlink(sh, bin.File("sh"));
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - uses: ./a
      - if: always()
        run: echo later
)");
    WriteTree(run.Configuration().Workdir, {{"a/action.yml", "runs: {using: node24, main: main.js}\n"}});
    // The engine's own search path is what the job inherits.
    std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.Path().c_str(), 1);
    // PATH is restored right after Run and before any assertion, because a failing ASSERT returns
    // early and would skip the restore.
    auto status = run.Run("build");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(status);
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
    EXPECT_THAT(run.Messages(), Contains(AllOf(HasSubstr("node was not found in PATH"), HasSubstr("node24"),
                                               HasSubstr("apt-get install nodejs"))));
    EXPECT_THAT(run.Output(), Contains("later"));
}

// With no manifest but an args input, args runs through the shell in the action's directory, so
// basename of PWD prints tool.
TEST(LocalActionTest, SyntheticActionRunsArgsWithTheShell) {
    REQUIRE_HOST_PROGRAM(node, "node");
    // A named raw-string delimiter is needed because the text holds )" inside $(basename "$PWD"),
    // which would end an R"( literal.
    EngineRun run(R"yaml(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - uses: ./tool
        with:
          args: echo "from $(basename "$PWD")"
)yaml");
    WriteTree(run.Configuration().Workdir, {{"tool/README", "no manifest"}});
    ASSERT_TRUE(run.Run("build"));
    EXPECT_EQ(run.Result("build"), JobStatus::Success);
    EXPECT_THAT(run.Output(), Contains("from tool"));
}

TEST(LocalActionTest, ContainerImageStepFailsAndLaterStepsFollowTheirConditions) {
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - uses: docker://alpine:3
      - run: echo skipped
      - if: always()
        run: echo later
)");
    ASSERT_TRUE(run.Run("build"));
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
    EXPECT_THAT(run.Messages(), Contains(HasSubstr("container actions cannot run on this platform")));
    EXPECT_THAT(run.Output(), AllOf(Contains("later"), Not(Contains("skipped"))));
}

}  // namespace
}  // namespace quern::runner
