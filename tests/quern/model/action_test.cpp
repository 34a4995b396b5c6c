/*
 * Checks that ReadAction turns action manifest text into a record, rejects malformed manifests,
 * and reports what went wrong. For good input, Runs.Using classifies the runtime, pre-if and
 * post-if get their defaults, and inputs, outputs, branding and steps are filled in. Each table
 * row goes through ReadAction and is compared field by field. Failures are matched by substring,
 * so each row spells out only the part of the message that tells it apart.
 */
#include "quern/model/action.h"

#include <gtest/gtest.h>

namespace quern::model {
namespace {

TEST(ActionTest, ReadsManifests) {
    // One row per manifest: the Using text expected back, which of the three runtime checks must
    // hold, and the expected pre-if and post-if conditions.
    const struct {
        std::string name, text;
        std::string using_;
        bool node, docker, composite;
        std::string preIf, postIf;
    } cases[] = {
        {"node", "runs: {using: Node20, main: index.js, post: post.js}", "node20", true, false, false, "always()",
         "always()"},
        {"bare node", "runs: {using: node, main: i.js, post-if: success()}", "node", true, false, false, "always()",
         "success()"},
        {"prefix", "runs: {using: nodejs, main: i.js, pre-if: runner.os == 'Linux'}", "nodejs", true, false, false,
         "runner.os == 'Linux'", "always()"},
        {"composite", "runs:\n  using: Composite\n  steps:\n    - {run: echo, shell: bash}\n    - uses: ./x\n",
         "composite", false, false, true, "always()", "always()"},
        {"docker", "runs: {using: docker, image: Dockerfile, args: [a, '${{ inputs.x }}']}", "docker", false, true,
         false, "always()", "always()"},
    };
    for (const auto& c : cases) {
        auto action = ReadAction(c.text);
        // gtest evaluates the streamed message only when the assertion fails, so action.error() is
        // read only when there is no value.
        ASSERT_TRUE(action.has_value()) << c.name << ": " << action.error().Message();
        // Value comes back lowercased: "Node20" reads as "node20" and "Composite" as "composite".
        // "nodejs" and bare "node" still count as node runtimes.
        EXPECT_EQ(action->Runs.Using.Value(), c.using_) << c.name;
        EXPECT_EQ(action->Runs.Using.IsNode(), c.node) << c.name;
        EXPECT_EQ(action->Runs.Using.IsDocker(), c.docker) << c.name;
        EXPECT_EQ(action->Runs.Using.IsComposite(), c.composite) << c.name;
        // When the manifest leaves pre-if or post-if out, it reads as "always()"; a given
        // condition such as "success()" is kept verbatim.
        EXPECT_EQ(action->Runs.PreIf, c.preIf) << c.name;
        EXPECT_EQ(action->Runs.PostIf, c.postIf) << c.name;
    }
}

// One composite manifest sets the top-level records and a single step, so each accessor can be
// checked against a known value.
TEST(ActionTest, RecordsAreFilled) {
    auto action = ReadAction(R"(name: Setup
author: someone
description: sets up
inputs:
  version: {description: which, required: true, default: '${{ github.ref }}', deprecationMessage: old}
outputs:
  path: {description: where, value: '${{ steps.a.outputs.path }}'}
branding: {color: blue, icon: box}
runs:
  using: composite
  steps:
    - id: a
      run: echo "path=x" >> "$GITHUB_OUTPUT"
      shell: bash
      env: {A: b}
)");
    ASSERT_TRUE(action.has_value()) << action.error().Message();
    EXPECT_EQ(action->Author, "someone");
    EXPECT_TRUE(action->Inputs.at("version").Required);
    EXPECT_EQ(action->Inputs.at("version").Default, "${{ github.ref }}");
    EXPECT_EQ(action->Outputs.at("path").Value, "${{ steps.a.outputs.path }}");
    EXPECT_EQ(action->Branding.Icon, "box");
    ASSERT_EQ(action->Runs.Steps.size(), 1u);
    EXPECT_EQ(action->Runs.Steps[0].Shell, "bash");
    // Environment() reads the step's env mapping as text keys to text values.
    EXPECT_EQ(action->Runs.Steps[0].Environment().at("A"), "b");
}

// Each row holds only a fragment of the expected message. For example, "unknown runtime" expects
// the offending value lowercased ("Python3" becomes "python3"), and "syntax" expects the parser's
// position to be passed through.
TEST(ActionTest, RejectsBadManifests) {
    const struct {
        std::string name, text, want;
    } cases[] = {
        {"docker reference", "runs: {using: 'docker://x', image: y}",
         "the runs.using key in action.yml must be one of: [composite docker node<node version like 12, 16, 20, 24 "
         "or later>], got docker://x"},
        {"unknown runtime", "runs: {using: Python3, main: x}", "], got python3"},
        {"schema", "runs: {using: composite, steps: [{run: echo}]}", "Required property is missing: shell"},
        {"syntax", "runs: {using: node20", "yaml: line 2, column 1"},
    };
    for (const auto& c : cases) {
        auto action = ReadAction(c.text);
        ASSERT_FALSE(action.has_value()) << c.name;
        // find returns npos when the fragment is absent, which fails the expectation and prints
        // the full message.
        EXPECT_NE(action.error().Message().find(c.want), std::string::npos)
            << c.name << ": " << action.error().Message();
    }
}

}  // namespace
}  // namespace quern::model
