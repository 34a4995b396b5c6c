/*
 * Tests the github context that RunContext derives and the expression evaluators it builds. The
 * workflow helper parses YAML into a model::Workflow, and show evaluates an expression and renders
 * the result as compact JSON or as an error. FakeStep supplies a step's own github context and
 * environment to the step-level evaluator. Each test fills a RunContext by hand with the workflow
 * and job, configuration, event JSON, matrix and step results, then reads back what
 * getGithubContext and the evaluators yield.
 */
#include "quern/runner/run_context.h"

#include <gtest/gtest.h>

#include "common/yaml_parse.h"
#include "quern/expr/json_value.h"

namespace quern::runner {
namespace {

using common::Context;

// Failures are recorded with EXPECT, so the test goes on; after a failed parse the returned
// workflow may be left unfilled.
std::shared_ptr<model::Workflow> workflow(std::string_view text) {
    auto document = common::yaml::ParseDocument(text);
    EXPECT_TRUE(document);
    auto parsed = std::make_shared<model::Workflow>();
    EXPECT_TRUE(parsed->UnmarshalYAML(*document));
    return parsed;
}

// A failed evaluation yields "error: " and its message. A value renders with indent 0 as one-line
// JSON such as {"o":"v"}, or "?" if it cannot be rendered.
std::string show(ExpressionEvaluator& evaluator, std::string_view expression) {
    auto value = evaluator.evaluate(Context::Background(), expression, DefaultStatusCheck::None);
    if (!value) return "error: " + value.error().Message();
    return expr::ToJSONText(*value, {.Indent = 0}).value_or("?");
}

// A step with its own github context and environment.
class FakeStep : public step {
public:
    model::GithubContext getGithubContext(const Context&) override { return github; }
    StringMap& getEnv() override { return env; }
    std::string getIfExpression(const Context&, stepStage) override { return ""; }
    RunContext& getRunContext() override { return rc; }
    model::Step& getStepModel() override { return model; }
    core::Executor main() override { return {}; }
    core::Executor post() override { return {}; }
    core::Executor pre() override { return {}; }

    // These are public so that a test can set the github context and environment. getEnv hands out
    // a reference to env, so later edits reach the evaluator.
    model::GithubContext github;
    StringMap env;
    RunContext rc;
    model::Step model;
};

TEST(RunContextTest, GithubContextFromConfigurationAndContextData) {
    RunContext rc;
    // Run pairs the parsed workflow with the job name, which gives github.Workflow "CI" from the
    // workflow's name and github.Job "build".
    rc.Run = {workflow("name: CI\non: push\njobs:\n  build: {runs-on: x, steps: [{run: a}]}\n"), "build"};
    rc.Config->EventName = "push";
    rc.Config->Env = {{"GITHUB_REF", "refs/heads/dev"}, {"SHA_REF", "abc"}, {"GITHUB_REPOSITORY", "team/tool"},
                      {"GITHUB_SERVER_URL", ""}};
    // ContextData's github object supplies run_id 42. Its empty actor still yields a default
    // actor, whereas the empty GITHUB_SERVER_URL from the environment stays empty.
    rc.ContextData = {{"github", expr::Object{{"run_id", "42"}, {"actor", ""}}}};
    rc.EventJSON = R"({"after":"abc"})";
    auto github = rc.getGithubContext(Context::Background());
    EXPECT_EQ(github.Workflow, "CI");
    EXPECT_EQ(github.Job, "build");
    EXPECT_EQ(github.RunID, "42");
    EXPECT_EQ(github.RunNumber, "1");
    EXPECT_EQ(github.Actor, "dorrick/quern");
    EXPECT_EQ(github.RepositoryOwner, "team");
    // Derived from GITHUB_REF: refs/heads/dev gives the name dev and the type branch.
    EXPECT_EQ(github.RefName, "dev");
    EXPECT_EQ(github.RefType, "branch");
    EXPECT_EQ(github.ServerURL, "");  // present in the environment, even empty
    EXPECT_EQ(github.APIURL, "https://api.github.com");
    EXPECT_EQ(github.Event.at("after"), "abc");

    // Event JSON that does not parse leaves Event empty rather than failing the call.
    rc.EventJSON = "not json";
    EXPECT_TRUE(rc.getGithubContext(Context::Background()).Event.empty());
}

TEST(RunContextTest, JobAndStepEvaluatorsSeeTheRunContext) {
    RunContext rc;
    rc.Run = {workflow(R"(
on:
  workflow_dispatch:
    inputs:
      flag: {type: boolean}
      name: {default: anon}
env: {WF: w}
jobs:
  a: {runs-on: x, outputs: {o: v}, steps: [{run: a}]}
  build: {runs-on: x, needs: a, env: {JOB: j}, strategy: {matrix: {os: [linux]}}, steps: [{run: b}]}
)"),
              "build"};
    // Marks the needed job a as successful, which the needs.a case and job-level success() read.
    rc.Run.Workflow->Jobs["a"].Result = "success";
    ASSERT_TRUE(rc.Run.Job()->GetMatrixes());
    rc.Config->EventName = "workflow_dispatch";
    rc.Config->Env = {{"GITHUB_REF", "refs/heads/main"}, {"SHA_REF", "abc"}, {"GITHUB_REPOSITORY", "o/r"},
                      {"INPUT_EXTRA", "x"}};
    rc.Config->Secrets = {{"TOKEN", "t"}};
    // In the results below, the boolean input flag comes out false from the event's "True". The
    // input name takes its default anon, and INPUT_EXTRA from the configuration's environment
    // appears lower-cased as extra.
    rc.EventJSON = R"({"inputs":{"flag":"True"}})";
    rc.Matrix["os"].Kind = common::yaml::NodeKind::Scalar;
    rc.Matrix["os"].Value = "linux";
    // A failed step s1 makes job.status failure and step-level success() false, while job-level
    // success() reports only on the needs.
    rc.StepResults["s1"].Conclusion = model::StepStatus::Failure;

    auto job = rc.NewExpressionEvaluator(Context::Background());
    // The strategy case shows this job's defaults: fail-fast true and max-parallel 4.
    const struct {
        std::string expression;
        std::string want;
    } jobCases[] = {
        {"env.WF", R"("w")"},
        {"env.QUERN", R"("true")"},
        {"job.status", R"("failure")"},
        {"success()", "true"},  // job level: the needs succeeded
        {"needs.a", R"({"outputs":{"o":"v"},"result":"success"})"},
        {"inputs", R"({"extra":"x","flag":false,"name":"anon"})"},
        {"matrix.os", R"("linux")"},
        {"strategy", R"({"fail-fast":true,"max-parallel":4})"},
        {"secrets.TOKEN", R"("t")"},
        {"steps.s1.conclusion", R"("failure")"},
        {"github.ref_name", R"("main")"},
        {"hashFiles('**')", R"("")"},  // no execution environment
    };
    for (const auto& c : jobCases) EXPECT_EQ(show(*job, c.expression), c.want) << c.expression;

    FakeStep current;
    current.github.Ref = "refs/heads/step";
    current.env = {{"INPUT_WHO", "me"}, {"S", "1"}};
    // The step evaluator reads github and env from the step, and its inputs from the step's INPUT_
    // variables, so INPUT_WHO becomes inputs.who.
    auto stepEvaluator = rc.NewStepExpressionEvaluator(Context::Background(), current);
    EXPECT_EQ(show(*stepEvaluator, "github.ref"), R"("refs/heads/step")");
    EXPECT_EQ(show(*stepEvaluator, "env.S"), R"("1")");
    EXPECT_EQ(show(*stepEvaluator, "inputs.who"), R"("me")");
    EXPECT_EQ(show(*stepEvaluator, "success()"), "false");  // step level: the job failed so far
    current.env["S"] = "2";  // the step's map is referenced
    EXPECT_EQ(show(*stepEvaluator, "env.S"), R"("2")");
    // With the extra true argument, inputs.extra still resolves to the configuration's
    // INPUT_EXTRA, even though the step's own environment has no such variable.
    auto mainStage = rc.NewStepExpressionEvaluatorExt(Context::Background(), current, true);
    EXPECT_EQ(show(*mainStage, "inputs.extra"), R"("x")");
}

}  // namespace
}  // namespace quern::runner
