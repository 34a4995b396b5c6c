/*
 * Tests how the job run context works. It builds the github context from configuration, context
 * data and the event payload. It sets up job and step expression evaluators and finds the action
 * cache directory. It exports GITHUB_* and runtime variables, merges added PATH entries and finds
 * the node interpreter. Each test fills a RunContext directly by assigning Run, Config,
 * ContextData, EventJSON or JobContainer, then calls one method and compares the result. ScopedEnv
 * puts back any process environment variable a test changes.
 */
#include "quern/runner/job/run_context.h"

#include <boost/json/object.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/base64.h"
#include "common/strings.h"
#include "common/yaml_parse.h"
#include "quern/expr/json_value.h"
#include "quern/host/job_layout.h"
#include "quern/runner/job/auth_token.h"
#include "support/temp_dir.h"

namespace quern::runner {
namespace {

using common::Context;

// Parses workflow YAML into a shared model. A failed parse is recorded as a test failure, but the
// helper still returns the workflow, so the calling test goes on.
std::shared_ptr<model::Workflow> workflow(std::string_view text) {
    auto document = common::yaml::ParseDocument(text);
    EXPECT_TRUE(document);
    auto parsed = std::make_shared<model::Workflow>();
    EXPECT_TRUE(parsed->UnmarshalYAML(*document));
    return parsed;
}

// Evaluates one expression with no default status check and renders it as compact JSON text, so
// cases compare plain strings. An evaluation error becomes "error: " plus its message, and a value
// that cannot be rendered becomes "?".
std::string show(ExpressionEvaluator& evaluator, std::string_view expression) {
    auto value = evaluator.evaluate(Context::Background(), expression, DefaultStatusCheck::None);
    if (!value) return "error: " + value.error().Message();
    return expr::ToJSONText(*value, {.Indent = 0}).value_or("?");
}

// A step with its own github context and environment.
class FakeStep : public Step {
public:
    // Every method returns one of the public fields, or nothing, so a test sets exactly what the
    // step evaluator will see.
    model::GithubContext getGithubContext(const Context&) override { return github; }
    StringMap& getEnv() override { return env; }
    std::string getIfExpression(const Context&, StepStage) override { return ""; }
    RunContext& getRunContext() override { return rc; }
    model::Step& getStepModel() override { return model; }
    core::Executor main() override { return {}; }
    core::Executor post() override { return {}; }
    core::Executor pre() override { return {}; }

    // Returned by value, so each call copies the field as it is at that moment.
    model::GithubContext github;
    // getEnv hands out a reference to this map, which is why edits made after the step evaluator
    // is created still show up in env lookups.
    StringMap env;
    RunContext rc;
    model::Step model;
};

// Actor is empty in the context data yet a non-empty default is expected. The empty
// GITHUB_SERVER_URL in the environment is kept as it is.
TEST(RunContextTest, GithubContextFromConfigurationAndContextData) {
    RunContext rc;
    rc.Run = {workflow("name: CI\non: push\njobs:\n  build: {runs-on: x, steps: [{run: a}]}\n"), "build"};
    rc.Config->EventName = "push";
    rc.Config->Env = {{"GITHUB_REF", "refs/heads/dev"},
                      {"SHA_REF", "abc"},
                      {"GITHUB_REPOSITORY", "team/tool"},
                      {"GITHUB_SERVER_URL", ""}};
    rc.ContextData = {{"github", expr::Object{{"run_id", "42"}, {"actor", ""}}}};
    rc.EventJSON = R"({"after":"abc"})";
    // From GITHUB_REF refs/heads/dev the test expects ref name dev and ref type branch. From
    // GITHUB_REPOSITORY team/tool the owner is team, the part before the slash. The run number,
    // given nowhere, is expected to be 1.
    auto github = rc.getGithubContext(Context::Background());
    EXPECT_EQ(github.Workflow, "CI");
    EXPECT_EQ(github.Job, "build");
    EXPECT_EQ(github.RunID, "42");
    EXPECT_EQ(github.RunNumber, "1");
    EXPECT_EQ(github.Actor, "dorrick/quern");
    EXPECT_EQ(github.RepositoryOwner, "team");
    EXPECT_EQ(github.RefName, "dev");
    EXPECT_EQ(github.RefType, "branch");
    EXPECT_EQ(github.ServerURL, "");  // present in the environment, even empty
    EXPECT_EQ(github.APIURL, "https://api.github.com");
    EXPECT_EQ(github.Event.Object().at("after"), "abc");

    // A payload that is not valid JSON leaves the event object empty instead of failing the call.
    rc.EventJSON = "not json";
    EXPECT_TRUE(rc.getGithubContext(Context::Background()).Event.Object().empty());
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
    // Job a is recorded as successful with output o. The evaluator reads needs.a and the job-level
    // success() from these results.
    rc.Results->Set("a", JobStatus::Success);
    rc.Results->SetOutputs("a", {{"o", "v"}});
    ASSERT_TRUE(rc.Run.Job()->GetMatrixes());
    rc.Config->EventName = "workflow_dispatch";
    rc.Config->Env = {{"GITHUB_REF", "refs/heads/main"},
                      {"SHA_REF", "abc"},
                      {"GITHUB_REPOSITORY", "o/r"},
                      {"INPUT_EXTRA", "x"}};
    rc.Config->Secrets = {{"TOKEN", "t"}};
    // The event payload gives flag as the string True, yet inputs is expected to hold false for
    // it. name comes from its declared default, and extra comes from INPUT_EXTRA with the prefix
    // dropped and the name lowercased.
    rc.EventJSON = R"({"inputs":{"flag":"True"}})";
    rc.Matrix["os"].Kind = common::yaml::NodeKind::Scalar;
    rc.Matrix["os"].Value = "linux";
    // This failed step makes job.status read failure, while job-level success() still follows
    // needs. The step evaluator below reports false for success().
    rc.StepResults["s1"].Conclusion = model::StepStatus::Failure;

    auto job = rc.NewExpressionEvaluator(Context::Background());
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
        {"strategy", R"({"fail-fast":true,"max-parallel":4,"job-index":0,"job-total":1})"},
        {"secrets.TOKEN", R"("t")"},
        {"steps.s1.conclusion", R"("failure")"},
        {"github.ref_name", R"("main")"},
        {"hashFiles('**')", R"("")"},  // no execution environment
    };
    // Each failing case prints its expression, so the failing row can be found.
    for (const auto& c : jobCases) EXPECT_EQ(show(*job, c.expression), c.want) << c.expression;

    // The step's own github ref and env must win over the run context's values in the step
    // evaluator.
    FakeStep current;
    current.github.Ref = "refs/heads/step";
    current.env = {{"INPUT_WHO", "me"}, {"S", "1"}};
    auto stepEvaluator = rc.NewStepExpressionEvaluator(Context::Background(), current);
    EXPECT_EQ(show(*stepEvaluator, "github.ref"), R"("refs/heads/step")");
    EXPECT_EQ(show(*stepEvaluator, "env.S"), R"("1")");
    // INPUT_WHO in the step's env is exposed as inputs.who.
    EXPECT_EQ(show(*stepEvaluator, "inputs.who"), R"("me")");
    EXPECT_EQ(show(*stepEvaluator, "success()"), "false");  // step level: the job failed so far
    current.env["S"] = "2";                                 // the step's map is referenced
    EXPECT_EQ(show(*stepEvaluator, "env.S"), R"("2")");
    // The evaluator made with the third argument true still resolves inputs.extra from the
    // configuration's INPUT_EXTRA.
    auto mainStage = rc.NewStepExpressionEvaluatorExt(Context::Background(), current, true);
    EXPECT_EQ(show(*mainStage, "inputs.extra"), R"("x")");
}

// Unwraps a Document node to its first child, so the result can be assigned as a raw runs-on
// value. Any other root is returned as it is.
common::yaml::Node yamlValue(std::string_view text) {
    auto document = common::yaml::ParseDocument(text);
    EXPECT_TRUE(document);
    return document->Kind == common::yaml::NodeKind::Document ? document->Children.at(0) : *document;
}

// Sets environment variables for one test and restores them after it.
class ScopedEnv {
public:
    // The original value is saved only on the first Set for a name, so repeated Sets still restore
    // the value from before the test. A null value unsets the variable.
    void Set(const std::string& name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value != nullptr) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    // Restores every recorded variable and unsets those that did not exist before.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // nullopt marks a variable that was absent, which is not the same as one set to an empty
    // string.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Expected order: the configured directory first, then XDG_CACHE_HOME plus /quern, then HOME plus
// /.cache/quern. An empty XDG_CACHE_HOME is treated like an unset one.
TEST(RunContextTest, ActionCacheDirFallsBackFromTheConfigurationToTheUsersCache) {
    ScopedEnv env;
    RunContext rc;
    rc.Config->ActionCacheDir = "/configured";
    EXPECT_EQ(rc.ActionCacheDir(), "/configured");
    rc.Config->ActionCacheDir.clear();
    env.Set("XDG_CACHE_HOME", "/xdg");
    EXPECT_EQ(rc.ActionCacheDir(), "/xdg/quern");
    env.Set("XDG_CACHE_HOME", "");
    env.Set("HOME", "/home/someone");
    EXPECT_EQ(rc.ActionCacheDir(), "/home/someone/.cache/quern");
}

TEST(RunContextTest, GithubVariablesWithImageOSAndRuntimeVariables) {
    ScopedEnv env;
    // With the signing key set and the runtime URL and token unset, the run context must build
    // both from the artifact server address and port.
    env.Set(kTokenSigningKeyVariable, "key");
    env.Set("ACTIONS_RUNTIME_URL", nullptr);
    env.Set("ACTIONS_RUNTIME_TOKEN", nullptr);
    RunContext rc;
    rc.Run = {workflow("name: CI\non: push\njobs:\n  b: {runs-on: [ubuntu-22.04, self-hosted], steps: [{run: a}]}\n"),
              "b"};
    rc.Config->ArtifactServerPath = "/artifacts";
    rc.Config->ArtifactServerAddr = "127.0.0.1";
    rc.Config->ArtifactServerPort = "34567";
    StringMap vars;
    rc.withGithubEnv(Context::Background(), rc.getGithubContext(Context::Background()), vars);
    EXPECT_EQ(vars["CI"], "true");
    EXPECT_EQ(vars["GITHUB_ACTIONS"], "true");
    EXPECT_EQ(vars["GITHUB_WORKFLOW"], "CI");
    EXPECT_EQ(vars["GITHUB_JOB"], "b");
    EXPECT_EQ(vars["GITHUB_RUN_ID"], "1");
    EXPECT_EQ(vars["ImageOS"], "selfhosted");  // the last label wins
    EXPECT_EQ(vars["ACTIONS_RUNTIME_URL"], "http://127.0.0.1:34567/");
    EXPECT_EQ(vars["ACTIONS_RESULTS_URL"], "http://127.0.0.1:34567/");
    // Without GITHUB_RUN_ID the token's IDs are 1.
    auto parts = common::SplitString(vars["ACTIONS_RUNTIME_TOKEN"], ".");
    // The token must have three dot-separated parts, and its middle part, base64url-decoded, must
    // hold the scope claim.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_THAT(*common::Base64URLDecode(parts[1]), ::testing::HasSubstr(R"("scp":"Actions.Results:1:1")"));

    // A single scalar runs-on label also maps to ImageOS: ubuntu-latest to ubuntu20 and
    // ubuntu-24.04 to ubuntu24. vars is reused, so each call overwrites ImageOS.
    rc.Job()->RawRunsOn = yamlValue("ubuntu-latest");
    rc.withGithubEnv(Context::Background(), rc.getGithubContext(Context::Background()), vars);
    EXPECT_EQ(vars["ImageOS"], "ubuntu20");
    rc.Job()->RawRunsOn = yamlValue("ubuntu-24.04");
    rc.withGithubEnv(Context::Background(), rc.getGithubContext(Context::Background()), vars);
    EXPECT_EQ(vars["ImageOS"], "ubuntu24");
}

// The file starts with marker bytes and holds a CRLF line ending, an empty line and a second /a.
// The expected list is /a then /b, so all of these are stripped and each path is kept once, in
// first-seen order.
TEST(RunContextTest, AddedPathsGoInFrontOnceEach) {
    skerrow::testing::TempDir dir;
    auto environment = host::NewHostEnvironment(
        {.CacheDir = dir.File("cache"), .JobDir = "job", .Workdir = "", .StdOut = {}, .AutoRemove = false});
    ASSERT_TRUE(environment);
    RunContext rc;
    rc.JobContainer = *environment;
    dir.Write("paths", "\xEF\xBB\xBF/a\n/b\r\n\n/a\n");
    ASSERT_TRUE(rc.UpdateExtraPath(Context::Background(), dir.File("paths")));
    EXPECT_EQ(rc.Environment.ExtraPath(), (std::vector<std::string>{"/a", "/b"}));
    StringMap env{{"PATH", "/usr/bin"}};
    // The added paths go before the existing PATH, joined with colons.
    rc.ApplyExtraPath(Context::Background(), env);
    EXPECT_EQ(env["PATH"], "/a:/b:/usr/bin");
    // A missing paths file makes UpdateExtraPath report failure.
    EXPECT_FALSE(rc.UpdateExtraPath(Context::Background(), dir.File("missing")));
}

// A fake node script placed first on PATH decides the result. Exactly one line of output is taken
// as the path, while two lines or a failing exit fall back to plain node.
TEST(RunContextTest, NodePathIsNodeUnlessTheInterpreterPrintsOneLine) {
    skerrow::testing::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "bin");
    ScopedEnv env;
    const char* path = std::getenv("PATH");
    env.Set("PATH", (dir.File("bin") + ":" + (path != nullptr ? path : "")).c_str());
    for (const auto& [script, expected] : std::vector<std::pair<std::string, std::string>>{
             {"echo /opt/node/bin/node", "/opt/node/bin/node"},
             {"echo one; echo two", "node"},
             {"exit 1", "node"},
         }) {
        SCOPED_TRACE(script);
        dir.Write("bin/node", "#!/bin/sh\n" + script + "\n");
        // owner_all makes the script executable, so the lookup can run it.
        std::filesystem::permissions(dir.Path() / "bin/node", std::filesystem::perms::owner_all);
        // A fresh environment and RunContext for each case, so each script is looked up anew.
        auto environment = host::NewHostEnvironment(
            {.CacheDir = dir.File("cache"), .JobDir = "job", .Workdir = "", .StdOut = {}, .AutoRemove = false});
        ASSERT_TRUE(environment);
        RunContext rc;
        rc.JobContainer = *environment;
        EXPECT_EQ(rc.GetNodeToolFullPath(Context::Background()), expected);
    }
}

}  // namespace
}  // namespace quern::runner
