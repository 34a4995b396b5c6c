/*
 * Tests the Interpreter on its own: delimiters and how each DefaultStatusCheck wraps an
 * expression, job-level status driven by the needs chain, how contexts are built from the
 * evaluation environment, rereading that environment on every evaluation, the hashFiles hook, and
 * truthiness. Contexts owns the model objects and an EvaluationEnvironment that points at them.
 * Make builds interpreters over that shared environment, so changes made after construction are
 * seen. Results are compared as compact JSON through show.
 */
#include "quern/runner/expr/interpreter.h"

#include <cmath>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/yaml_parse.h"
#include "quern/expr/json_value.h"

namespace quern::runner {
namespace {

// The value as compact JSON, or the error's message.
std::string show(const common::Result<expr::Value>& value) {
    // An error becomes its message with an error: prefix, so one string comparison covers both
    // outcomes.
    if (!value) return "error: " + value.error().Message();
    // Indent 0 gives one-line JSON such as {"a":1}, which is what the expected strings use.
    auto text = expr::ToJSONText(*value, {.Indent = 0});
    return text ? *text : "unprintable";
}

// environment stores raw pointers to the members above it. A copy would share that environment and
// still point at the first object's members, so each test keeps its Contexts in place.
struct Contexts {
    model::GithubContext github;
    StringMap env;
    model::JobContext job;
    std::map<std::string, model::StepResult> steps;
    std::shared_ptr<EvaluationEnvironment> environment = std::make_shared<EvaluationEnvironment>();

    Contexts() {
        environment->Github = &github;
        environment->Env = &env;
        environment->Job = &job;
        environment->Steps = &steps;
    }
    // Every interpreter made here shares one environment, so it sees later changes to the fields
    // and to the environment itself.
    Interpreter Make(std::string context, const model::Run* run = nullptr, const JobResults* results = nullptr) const {
        return Interpreter(environment, InterpreterConfig{run, results, "/work", std::move(context)});
    }
};

// job.Status is failure, so in the step context success() is false and failure() is true.
TEST(InterpreterTest, DelimitersAndTheDefaultStatusCheck) {
    Contexts contexts;
    contexts.github.Ref = "refs/heads/main";
    // Under Success, an empty input becomes success(), and so does an empty input under Always. An
    // expression without a status function is wrapped as a conjunction with success(), so the true
    // ref comparison still yields false. An expression that calls one, in any letter case, is not
    // wrapped. A function name inside a string literal does not count. Failure leaves a plain
    // expression unwrapped. Names match case-insensitively, and parse errors report the token's
    // position.
    contexts.job.Status = "failure";
    auto step = contexts.Make("step");
    const struct {
        std::string input;
        DefaultStatusCheck check;
        std::string want;
    } cases[] = {
        {"${{ github.ref }}", DefaultStatusCheck::None, R"("refs/heads/main")"},
        {"github.ref", DefaultStatusCheck::None, R"("refs/heads/main")"},
        {"", DefaultStatusCheck::Success, "false"},                                 // success()
        {"", DefaultStatusCheck::Always, "false"},                                  // still success()
        {"${{ }}", DefaultStatusCheck::Success, "false"},                           // null, after success()
        {"github.ref == 'refs/heads/main'", DefaultStatusCheck::Success, "false"},  // wrapped
        {"github.ref == 'refs/heads/main'", DefaultStatusCheck::Always, "true"},
        {"failure() || false", DefaultStatusCheck::Success, "true"},  // not wrapped
        {"contains(github.ref, 'failure')", DefaultStatusCheck::Success, "false"},
        {"!CANCELLED()", DefaultStatusCheck::Success, "true"},
        {"github.ref", DefaultStatusCheck::Failure, R"("refs/heads/main")"},
        {"GitHub.Ref", DefaultStatusCheck::None, R"("refs/heads/main")"},
        {"always()", DefaultStatusCheck::None, "true"},
        {"success()", DefaultStatusCheck::None, "false"},
        {"failure()", DefaultStatusCheck::None, "true"},
        {"cancelled()", DefaultStatusCheck::None, "false"},
        {"1 +", DefaultStatusCheck::None, "error: failed to parse: unexpected token + at position 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(step.Evaluate(c.input, c.check)), c.want) << c.input << " / " << String(c.check);
    }
    // Status functions need the context to be 'job' or 'step'; any other name is an error.
    EXPECT_EQ(show(contexts.Make("other").Evaluate("success()", DefaultStatusCheck::None)),
              "error: context 'other' must be one of 'job' or 'step'");
    // With no HashFiles hook in the environment, hashFiles is not a known function.
    EXPECT_EQ(show(step.Evaluate("hashFiles('x')", DefaultStatusCheck::None)),
              "error: Unrecognized function: 'hashFiles'");
}

// At job level, success() and failure() ignore job.Status and look at the recorded results along
// the needs chain: d needs b, and b needs a.
TEST(InterpreterTest, JobLevelStatusFollowsTheNeeds) {
    auto document = common::yaml::ParseDocument(R"(
on: push
jobs:
  a: {runs-on: x, steps: [{run: a}]}
  b: {runs-on: x, needs: a, steps: [{run: b}]}
  c: {runs-on: x, needs: [b, missing], steps: [{run: c}]}
  d: {runs-on: x, needs: b, steps: [{run: d}]}
  e: {runs-on: x, steps: [{run: e}]}
)");
    ASSERT_TRUE(document);
    auto workflow = std::make_shared<model::Workflow>();
    ASSERT_TRUE(workflow->UnmarshalYAML(*document));
    Contexts contexts;
    contexts.job.Status = "failure";  // steps of the job failed: not seen at job level
    const struct {
        std::string job;
        std::string resultA, resultB;
        // e has no needs, so it succeeds. For d, a failure in a reaches it through a skipped b, so
        // failure() is true. A cancelled b makes both functions false. c names a job that does not
        // exist, which makes both false even when a and b succeeded.
        bool success, failure;
    } cases[] = {
        {"e", "", "", true, false},
        {"d", "success", "success", true, false},
        {"d", "failure", "skipped", false, true},     // a, through b
        {"d", "success", "cancelled", false, false},  // neither
        {"c", "success", "success", false, false},    // a missing need is neither
    };
    for (const auto& c : cases) {
        JobResults results;
        for (const auto& [id, result] : {std::pair{"a", c.resultA}, std::pair{"b", c.resultB}}) {
            // An empty text leaves that job without a recorded result. Every non-empty text here
            // parses as a status, so the dereference holds.
            if (!result.empty()) results.Set(id, *ParseJobStatus(result));
        }
        model::Run run{workflow, c.job};
        auto job = contexts.Make("job", &run, &results);
        EXPECT_EQ(show(job.Evaluate("success()", DefaultStatusCheck::None)), c.success ? "true" : "false") << c.job;
        EXPECT_EQ(show(job.Evaluate("failure()", DefaultStatusCheck::None)), c.failure ? "true" : "false") << c.job;
    }
}

// Empty strings and unset fields are left out of contexts and read as null. CtxData is merged in
// last: GitHub matches github, adding actor and a null sha, but its empty ref does not blank the
// real ref. Its matrix replaces the environment's whole matrix. The event payload is kept as
// given, with its 0, empty string and null. env lookup ignores case by default. A needs entry
// without a result is dropped, and a step with only Conclusion set keeps outcome success.
TEST(InterpreterTest, VariablesLeaveZeroValuesOutAndMergeContextDataLast) {
    Contexts contexts;
    contexts.github.Ref = "refs/heads/main";
    contexts.github.Event = boost::json::parse(R"({"n":0,"s":"","deep":{"x":null}})").as_object();
    contexts.env = {{"TOOLS", "/bin"}, {"EMPTY", ""}};
    contexts.steps["s1"].Outputs = {{"out", "v"}, {"blank", ""}};
    contexts.steps["s2"].Conclusion = model::StepStatus::Failure;
    auto& env = *contexts.environment;
    env.Matrix = {{"os", "linux"}, {"flag", false}};
    env.Needs["build"] = Needs{{}, "success"};
    env.Needs["empty"] = Needs{};
    env.CtxData = {{"GitHub", expr::Object{{"ref", ""}, {"actor", "me"}, {"sha", nullptr}}},
                   {"matrix", expr::Object{{"replaced", true}}},
                   {"extra", "value"}};
    auto interpreter = contexts.Make("step");
    const struct {
        std::string expression;
        std::string want;
    } cases[] = {
        {"github.ref", R"("refs/heads/main")"},  // not blanked out by the context data
        {"github.actor", R"("me")"},
        {"github.sha", "null"},
        {"github.event", R"({"n":0,"s":"","deep":{"x":null}})"},  // the payload as it is, keys in its order
        {"env.tools", R"("/bin")"},
        {"env.EMPTY", "null"},
        {"steps",
         R"({"s1":{"outputs":{"out":"v"},"conclusion":"success","outcome":"success"},"s2":{"conclusion":"failure","outcome":"success"}})"},
        {"matrix", R"({"replaced":true})"},
        {"needs", R"({"build":{"result":"success"}})"},
        {"extra", R"("value")"},
        {"inputs", "{}"},
        {"jobs", "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(interpreter.Evaluate(c.expression, DefaultStatusCheck::None)), c.want) << c.expression;
    }
    env.EnvCS = true;
    // With EnvCS set on the shared environment, the same interpreter matches env keys only by
    // exact spelling.
    EXPECT_EQ(show(interpreter.Evaluate("env.tools", DefaultStatusCheck::None)), "null");
    EXPECT_EQ(show(interpreter.Evaluate("env.TOOLS", DefaultStatusCheck::None)), R"("/bin")");
}

// The contexts are kept between evaluations; what the environment references
// may change in between.
TEST(InterpreterTest, ContextsFollowChangesBetweenEvaluations) {
    // Steps named __run are never shown in the steps context, even while their outputs change.
    Contexts contexts;
    contexts.steps["build"].Outputs = {{"v", "1"}};
    contexts.steps["__run"].Outputs = {{"v", "hidden"}};
    contexts.env = {{"A", "1"}};
    contexts.github.Ref = "refs/heads/main";
    auto interpreter = contexts.Make("step");
    auto eval = [&](std::string_view expression) {
        return show(interpreter.Evaluate(expression, DefaultStatusCheck::None));
    };
    EXPECT_EQ(eval("steps"), R"({"build":{"outputs":{"v":"1"},"conclusion":"success","outcome":"success"}})");
    EXPECT_EQ(eval("steps.build.outputs.v"), R"("1")");

    contexts.steps["build"].Outputs["v"] = "2";
    contexts.steps["test"].Conclusion = model::StepStatus::Failure;
    contexts.steps["__run"].Outputs["v"] = "still hidden";
    EXPECT_EQ(eval("steps.build.outputs.v"), R"("2")");
    EXPECT_EQ(eval("steps.test.conclusion"), R"("failure")");
    // join over steps.*.outputs.v yields only "2": test has no outputs and __run is hidden.
    EXPECT_EQ(eval("join(steps.*.outputs.v)"), R"("2")");
    contexts.steps.erase("build");
    EXPECT_EQ(eval("steps.build"), "null");

    contexts.env["B"] = "2";
    EXPECT_EQ(eval("env"), R"({"A":"1","B":"2"})");
    contexts.github.Ref = "refs/tags/v1";
    EXPECT_EQ(eval("github.ref"), R"("refs/tags/v1")");
    contexts.job.Status = "failure";
    EXPECT_EQ(eval("job.status"), R"("failure")");

    std::map<std::string, model::StepResult> others;
    others["other"].Outcome = model::StepStatus::Skipped;
    // Pointing Steps at another map switches the steps context over completely. A null Steps gives
    // an empty object, not an error.
    contexts.environment->Steps = &others;
    EXPECT_EQ(eval("steps.other.outcome"), R"("skipped")");
    EXPECT_EQ(eval("steps.test"), "null");
    contexts.environment->Steps = nullptr;
    EXPECT_EQ(eval("steps"), "{}");
}

// The hook receives every argument as text, so 1 becomes "1" and true becomes "true". A failure it
// returns becomes the evaluation's error unchanged.
TEST(InterpreterTest, HashFilesGetsItsArgumentsAsTexts) {
    Contexts contexts;
    std::vector<std::string> seen;
    contexts.environment->HashFiles = [&](const std::vector<std::string>& args) -> common::Result<expr::Value> {
        seen = args;
        if (args.front() == "--bad") return common::Fail("invalid glob option --bad");
        return expr::Value("digest");
    };
    auto interpreter = contexts.Make("step");
    EXPECT_EQ(show(interpreter.Evaluate("hashFiles('a', 1, true)", DefaultStatusCheck::None)), R"("digest")");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "1", "true"}));
    EXPECT_EQ(show(interpreter.Evaluate("hashFiles('--bad')", DefaultStatusCheck::None)),
              "error: invalid glob option --bad");
}

TEST(InterpreterTest, Truthiness) {
    // Empty objects and arrays count as true, and so does -1; an empty string, 0, NaN and null are
    // false.
    EXPECT_TRUE(IsTruthy(expr::Value(expr::Object{})));
    EXPECT_TRUE(IsTruthy(expr::Value(expr::Array{})));
    EXPECT_TRUE(IsTruthy(expr::Value("x")));
    EXPECT_TRUE(IsTruthy(expr::Value(-1)));
    EXPECT_FALSE(IsTruthy(expr::Value("")));
    EXPECT_FALSE(IsTruthy(expr::Value(0)));
    EXPECT_FALSE(IsTruthy(expr::Value(std::nan(""))));
    EXPECT_FALSE(IsTruthy(expr::Value()));
}

}  // namespace
}  // namespace quern::runner
