/*
 * Tests ReadWorkflow, which turns workflow YAML text into a model::Workflow or returns an error
 * whose Message() gives a position and a reason. One case reads a full workflow and checks its
 * fields and accessors: triggers through On and OnEvent, the dispatch and call configs, and jobs
 * through GetJobIDs and GetJob. Other cases check that YAML aliases expand into copies and that
 * each written form of the on key is read. The rest check errors for schema breaks, strict mode
 * and malformed or hostile input. The second argument of ReadWorkflow turns on strict validation,
 * and only the strict calls pass true.
 */
#include "quern/model/workflow.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace quern::model {
namespace {

// The text that follows a non-strict schema error on its own line; the strict form differs by the
// word Strict, so the strict test writes its expectation out in full.
constexpr std::string_view kLeadIn =
    "actions YAML Schema Validation Error detected:\nFor more information, see: "
    "https://docs.github.com/actions/using-workflows/workflow-syntax-for-github-actions";

// Takes the vector by value and returns it sorted, so the assertions do not depend on the order in
// which On() and GetJobIDs() return names.
std::vector<std::string> sorted(std::vector<std::string> items) {
    std::ranges::sort(items);
    return items;
}

// One workflow that covers most fields: a push filter, dispatch inputs with options, call inputs
// and outputs, env, defaults, a job whose anchored step is reused by alias, and a job that calls a
// reusable workflow by a ./ path.
TEST(WorkflowTest, ReadsAWorkflow) {
    auto workflow = ReadWorkflow(R"(name: CI
on:
  push: {branches: [main]}
  workflow_dispatch:
    inputs:
      level: {description: how much, required: true, default: 3, type: choice, options: [1, 3]}
  workflow_call:
    inputs:
      flag: {type: boolean, default: false}
    outputs:
      out: {description: d, value: '${{ jobs.b.outputs.x }}'}
env: {A: "1"}
defaults: {run: {shell: bash, working-directory: src}}
jobs:
  a:
    runs-on: ubuntu-latest
    steps:
      - &greet
        name: greet
        run: echo hi
      - *greet
  b:
    name: Build
    if: github.ref == 'refs/heads/main'
    uses: ./.github/workflows/build.yml
    with: {n: 1}
    secrets: inherit
)",
                                 false);
    // The streamed message is built only when the assertion fails, so error() is called only when
    // the result holds no value.
    ASSERT_TRUE(workflow.has_value()) << workflow.error().Message();
    EXPECT_EQ(workflow->Name, "CI");
    EXPECT_EQ(sorted(workflow->On()), (std::vector<std::string>{"push", "workflow_call", "workflow_dispatch"}));
    EXPECT_EQ(workflow->Env.at("A"), "1");
    EXPECT_EQ(workflow->Defaults.Run.WorkingDirectory, "src");
    // OnEvent gives the event's configuration node, or an empty result for an event not listed, as
    // pull_request shows below; the branches filter is a sequence whose first child is main.
    ASSERT_TRUE(workflow->OnEvent("push"));
    EXPECT_EQ(workflow->OnEvent("push")->Find("branches")->Children.at(0).Value, "main");
    EXPECT_FALSE(workflow->OnEvent("pull_request"));

    // WorkflowDispatchConfig is optional and is empty without workflow_dispatch, while
    // WorkflowCallConfig returns a plain value whose inputs are empty when there is no
    // workflow_call.
    auto dispatch = workflow->WorkflowDispatchConfig();
    ASSERT_TRUE(dispatch);
    const auto& level = dispatch->Inputs.at("level");
    EXPECT_TRUE(level.Required);
    // Defaults and options are kept as text, so the YAML number 3 reads back as "3".
    EXPECT_EQ(level.Default, "3");
    EXPECT_EQ(level.Options, (std::vector<std::string>{"1", "3"}));
    auto call = workflow->WorkflowCallConfig();
    // The boolean default false is kept as the scalar text "false" in the node's Value.
    EXPECT_EQ(call.Inputs.at("flag").Default.Value, "false");
    EXPECT_EQ(call.Outputs.at("out").Value, "${{ jobs.b.outputs.x }}");

    EXPECT_EQ(sorted(workflow->GetJobIDs()), (std::vector<std::string>{"a", "b"}));
    const Job* a = workflow->GetJob("a");
    ASSERT_NE(a, nullptr);
    // A job without name: takes its ID as Name, and a job without if: gets success() as its
    // condition.
    EXPECT_EQ(a->Name, "a");
    EXPECT_EQ(a->If.Value, "success()");
    ASSERT_EQ(a->Steps.size(), 2u);  // the alias became a copy
    EXPECT_EQ(a->Steps[1].Run, "echo hi");
    const Job* b = workflow->GetJob("b");
    EXPECT_EQ(b->Name, "Build");
    EXPECT_EQ(b->If.Value, "github.ref == 'refs/heads/main'");
    // Type() returns a pair; its first member classes a job whose uses is
    // ./.github/workflows/build.yml as LocalReusableWorkflow.
    EXPECT_EQ(b->Type().first, JobType::LocalReusableWorkflow);
    EXPECT_EQ(b->With.at("n").Value, "1");
    // secrets: inherit, written as a scalar rather than a mapping of secrets, makes InheritSecrets
    // true.
    EXPECT_TRUE(b->InheritSecrets());
    EXPECT_EQ(workflow->GetJob("c"), nullptr);
}

// Job a is anchored as &job and itself holds the alias *l from env, and b and c alias a, so each
// copy must also resolve the nested alias; all three jobs must report runs-on linux.
TEST(WorkflowTest, AliasesBecomeCopies) {
    // An anchored job that holds an alias, itself used twice.
    auto workflow = ReadWorkflow(
        "on: push\nenv: {LABEL: &l linux}\njobs:\n"
        "  a: &job {runs-on: *l, steps: [{run: echo}]}\n  b: *job\n  c: *job\n",
        false);
    ASSERT_TRUE(workflow.has_value()) << workflow.error().Message();
    for (const auto* id : {"a", "b", "c"}) {
        EXPECT_EQ(workflow->GetJob(id)->RunsOn(), std::vector<std::string>{"linux"}) << id;
    }
}

// Each case writes on: in one YAML form: a bare name, a sequence, a mapping whose value is null
// (~), and a mapping with a filter. On() keeps the written order, and dispatch is present whenever
// workflow_dispatch is listed, even with a null body.
TEST(WorkflowTest, TriggerForms) {
    const struct {
        std::string on;
        std::vector<std::string> events;
        bool dispatch;
    } cases[] = {
        {"push", {"push"}, false},
        {"workflow_dispatch", {"workflow_dispatch"}, true},
        {"[push, workflow_dispatch]", {"push", "workflow_dispatch"}, true},
        {"{workflow_dispatch: ~}", {"workflow_dispatch"}, true},
        {"{push: {tags: ['v*']}}", {"push"}, false},
    };
    for (const auto& c : cases) {
        // An empty jobs mapping is enough for a workflow that is read without strict validation.
        auto workflow = ReadWorkflow("on: " + c.on + "\njobs: {}\n", false);
        ASSERT_TRUE(workflow.has_value()) << c.on << ": " << workflow.error().Message();
        EXPECT_EQ(workflow->On(), c.events) << c.on;
        EXPECT_EQ(workflow->WorkflowDispatchConfig().has_value(), c.dispatch) << c.on;
        EXPECT_TRUE(workflow->WorkflowCallConfig().Inputs.empty());
    }
}

TEST(WorkflowTest, SchemaErrorsComeWithTheLeadIn) {
    auto workflow = ReadWorkflow("on: push\njobs:\n  a:\n    runs-on: x\n    stepz: []\n", false);
    ASSERT_FALSE(workflow.has_value());
    // Line and column count from 1: stepz is on the fifth line and indented four spaces, so it is
    // at column 5.
    EXPECT_EQ(workflow.error().Message(), "Line: 5 Column 5: Unexpected value 'stepz'\n" + std::string(kLeadIn));

    // With strict set, a document without on fails with the strict lead-in; the next check shows
    // that a document with on passes strict validation.
    auto strict = ReadWorkflow("jobs: {}\n", true);
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(
        strict.error().Message(),
        "Line: 1 Column 1: Required property is missing: on\nactions YAML Strict Schema Validation Error detected:\n"
        "For more information, see: "
        "https://docs.github.com/actions/using-workflows/workflow-syntax-for-github-actions");
    EXPECT_TRUE(ReadWorkflow("on: push\njobs: {}\n", true).has_value());
}

// Parser-level failures: broken YAML, a wrong document shape, misused aliases, and inputs built to
// exhaust depth or memory; each expected text only needs to appear somewhere in the message.
TEST(WorkflowTest, BadInputGivesAPositionedError) {
    // 2000 nested flow sequences, twice the depth limit of 1000 that the error names.
    std::string deep = "on: push\njobs: " + std::string(2000, '[') + std::string(2000, ']') + "\n";
    // Level a holds ten scalars, and each of the ten levels b to k holds ten aliases to the level
    // before, so a full expansion of k would be 10 to the 11th power scalars; the reader must stop
    // at its expansion limit instead.
    std::string bomb = "on: push\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // level runs over the letters b to k, and level - 1 names the anchor of the level before.
    for (char level = 'b'; level <= 'k'; ++level) {
        bomb += std::string(1, level) + ": &" + std::string(1, level) + " [*" + std::string(1, level - 1) + ", *" +
                std::string(1, level - 1) + ", *" + std::string(1, level - 1) + ", *" + std::string(1, level - 1) +
                ", *" + std::string(1, level - 1) + ", *" + std::string(1, level - 1) + ", *" +
                std::string(1, level - 1) + ", *" + std::string(1, level - 1) + ", *" + std::string(1, level - 1) +
                ", *" + std::string(1, level - 1) + "]\n";
    }
    // Syntax failures report a lowercase "line N, column N", while shape failures use the "Line: N
    // Column N" form seen in the schema test.
    const struct {
        std::string name, text, want;
    } cases[] = {
        {"tab indentation", "on: push\njobs:\n\ta: {}\n", "line 3, column 1"},
        {"unclosed quote", "on: 'push\njobs: {}\n", "line 3, column 1: found unexpected end of stream"},
        {"not a mapping", "- on\n- jobs\n", "Line: 1 Column 1: A sequence was not expected"},
        {"scalar document", "hello\n", "Line: 1 Column 1: Unexpected value 'hello'"},
        {"empty file", "", "yaml: no document"},
        {"self-referencing alias", "on: push\njobs: &j {a: *j}\n", "line 2, column 14: circular alias"},
        {"unknown anchor", "on: push\njobs: *nothing\n", "line 2, column 7: unresolved alias node"},
        {"alias bomb", bomb, "alias expansion exceeds"},
        {"deep flow", deep, "exceeded max depth of 1000"},
        {"two documents", "on: push\n---\non: push\n", "expected a single document"},
    };
    // Every case is read without strict validation, so these failures do not depend on the strict
    // checks.
    for (const auto& c : cases) {
        auto workflow = ReadWorkflow(c.text, false);
        ASSERT_FALSE(workflow.has_value()) << c.name;
        EXPECT_NE(workflow.error().Message().find(c.want), std::string::npos)
            << c.name << ": " << workflow.error().Message();
    }
}

}  // namespace
}  // namespace quern::model
