// Composite actions run by the engine: inner steps and their ids, inputs
// and outputs, failures, nesting, and what flows back to the job.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quern/runner/action/action_fixture.h"
#include "quern/runner/engine_fixture.h"

namespace quern::runner {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::EngineRun;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::WriteTree;

// One composite action that covers input defaults written as expressions, an output taken from an
// inner step, a masked value, an export to the job env, a failing step, a step skipped after that
// failure and a step kept by always().
TEST(CompositeActionTest, InnerStepsInputsOutputsAndFailures) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    EngineRun run(R"(
on: push
env:
  SHOWN: job-env
jobs:
  build:
    runs-on: self-hosted
    strategy:
      matrix: {os: [linux]}
    steps:
      - id: comp
        uses: ./comp
        with: {given: from-with}
      - if: always()
        run: |
          echo "outputs ${{ steps.comp.outputs.second }} ${{ steps.comp.outputs.never }}|"
          echo "exported $EXPORTED"
          echo "outcome ${{ steps.comp.outcome }} hidden-value"
)");
    run.Configuration().EventName = "push";
    // Inner steps without an id are addressed by zero-based position as a string: steps['1']
    // writes v=two, steps['2'] exits with 4, and steps['3'] is skipped, so the output never has no
    // value.
    WriteTree(run.Configuration().Workdir, {{"comp/action.yml", R"(
name: comp
inputs:
  given: {description: given}
  defaulted: {description: defaulted, default: "repo ${{ github.event_name }}x"}
outputs:
  second: {description: second step's, value: "${{ steps['1'].outputs.v }}"}
  never: {description: a skipped step's, value: "${{ steps['3'].outputs.v }}"}
runs:
  using: composite
  steps:
    - run: |
        echo "::add-mask::hidden-value"
        echo "inputs ${{ inputs.given }} ${{ inputs.defaulted }} os=[${{ matrix.os }}] $SHOWN"
      shell: bash
    - run: |
        echo "v=two" >> "$GITHUB_OUTPUT"
        echo "EXPORTED=yes" >> "$GITHUB_ENV"
      shell: bash
    - run: exit 4
      shell: bash
    - run: echo "v=never" >> "$GITHUB_OUTPUT"
      shell: bash
    - if: always()
      run: echo "always ran after ${{ steps['2'].outcome }}"
      shell: bash
)"}});
    // A scalar node built by hand to serve as the job's matrix value for os.
    common::yaml::Node os;
    os.Kind = common::yaml::NodeKind::Scalar;
    os.Value = "linux";
    ASSERT_TRUE(run.Run("build", {{"os", os}}));
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
    // Read from the expected lines: matrix.os is empty inside the composite while the job env
    // SHOWN is visible, the default expands to "repo pushx", never expands to nothing, the
    // GITHUB_ENV export reaches the job, the outcome is failure, and hidden-value is printed as
    // ***.
    EXPECT_THAT(run.Output(), ElementsAre("inputs from-with repo pushx os=[] job-env", "always ran after failure",
                                          "outputs two |", "exported yes", "outcome failure ***"));
}

// outer calls inner, which runs the JavaScript action twice; said flows up through two value
// expressions. The post stages run after all main steps with the latest first, so post nested
// comes before post first.
TEST(CompositeActionTest, NestedCompositesAndJavaScriptPostStagesInReverse) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    REQUIRE_ACTIONS_TOOLKIT(toolkit);
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - id: outer
        uses: ./outer
        with: {word: nested}
      - run: echo "outer said ${{ steps.outer.outputs.said }}"
)");
    // NODE_PATH lets require find the toolkit's node_modules.
    run.Configuration().Env["NODE_PATH"] = toolkit;
    // One script serves as both main and post and chooses its part by the script path in argv[1].
    const std::string js = R"(
const core = require('@actions/core');
const name = core.getInput('name');
if (process.argv[1].endsWith('post.js')) console.log(`post ${name}`);
else { console.log(`main ${name}`); core.setOutput('said', `${name}!`); }
)";
    WriteTree(run.Configuration().Workdir, {{"js/action.yml",
                                             "inputs: {name: {description: n}}\noutputs: {said: {description: s}}\n"
                                             "runs: {using: node20, main: main.js, post: post.js}\n"},
                                            {"js/main.js", js},
                                            {"js/post.js", js},
                                            {"inner/action.yml", R"(
inputs: {word: {description: w}}
outputs: {said: {description: s, value: "${{ steps.js.outputs.said }}"}}
runs:
  using: composite
  steps:
    - uses: ./js
      with: {name: first}
    - id: js
      uses: ./js
      with: {name: "${{ inputs.word }}"}
)"},
                                            {"outer/action.yml", R"(
inputs: {word: {description: w}}
outputs: {said: {description: s, value: "${{ steps.inner.outputs.said }}"}}
runs:
  using: composite
  steps:
    - id: inner
      uses: ./inner
      with: {word: "${{ inputs.word }}"}
)"}});
    ASSERT_TRUE(run.Run("build"));
    EXPECT_EQ(run.Result("build"), JobStatus::Success);
    std::vector<std::string> lines;
    for (const auto& line : run.Output()) {
        // Lines starting with :: are workflow commands; they are dropped so that only printed text
        // is compared.
        if (!line.starts_with("::")) lines.push_back(line);
    }
    EXPECT_THAT(lines, ElementsAre("main first", "main nested", "outer said nested!", "post nested", "post first"));
}

// A composite with an empty steps list fails the job with a message rather than succeeding while
// doing nothing; Run itself still returns true.
TEST(CompositeActionTest, CompositeWithoutStepsFails) {
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - uses: ./empty
)");
    WriteTree(run.Configuration().Workdir, {{"empty/action.yml", "runs: {using: composite, steps: []}\n"}});
    ASSERT_TRUE(run.Run("build"));
    EXPECT_EQ(run.Result("build"), JobStatus::Failure);
    EXPECT_THAT(run.Messages(), Contains(HasSubstr("missing steps in composite action")));
}

}  // namespace
}  // namespace quern::runner
