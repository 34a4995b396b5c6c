// `quern eval`, run as a program: one JSON line out, status 0 or 1.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace quern::cli {
namespace {

using skerrow::testing::ProcessOptions;
using skerrow::testing::RunProcess;
using skerrow::testing::TempDir;

// Outcome pairs the exit status with all of the output so that one EXPECT_EQ compares both.
// operator<< lets gtest print a mismatch readably.
struct Outcome {
    int status;
    std::string output;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) { return out << o.status << " " << o.output; }

// Runs QUERN_BINARY with the given arguments. When input is present it is passed through
// ProcessOptions::input, which these tests use as the program's standard input.
Outcome quern(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    ProcessOptions options;
    options.args = std::move(args);
    options.input = std::move(input);
    auto result = RunProcess(QUERN_BINARY, options);
    return {result.status, result.output};
}

// steps is an empty object, so steps.missing evaluates to Null rather than to an
// undefined-variable error.
constexpr std::string_view kContexts =
    R"({"github": {"event_name": "push", "ref": "refs/heads/main"}, "matrix": {"os": "linux"}, "steps": {}})";

TEST(EvalCommandTest, PrintsKindAndValue) {
    const struct {
        std::string expression;
        std::string want;
    } cases[] = {
        {"github.event_name == 'push' && matrix.os", R"({"kind":"String","value":"linux"})"},
        {"GITHUB.ref", R"({"kind":"String","value":"refs/heads/main"})"},
        {"startsWith(github.ref, 'refs/heads/')", R"({"kind":"Boolean","value":true})"},
        {"steps.missing", R"({"kind":"Null","value":null})"},
        {"0x10", R"({"kind":"Number","value":16})"},
        {"NaN", R"({"kind":"Number","value":"NaN"})"},
        {"case(true, -Infinity, 0)", R"({"kind":"Number","value":"-Infinity"})"},
        {"fromJson('{\"b\":[1,\"x\"],\"a\":{}}')", R"({"kind":"Object","value":{"b":[1,"x"],"a":{}}})"},
        {"fromJson('[{\"a\":1},{\"a\":2}]').*.a", R"({"kind":"Array","value":[1,2]})"},
        {"'say \"hi\"\n'", R"({"kind":"String","value":"say \"hi\"\n"})"},
        {"undefined_name", R"({"error":"undefined variable undefined_name"})"},
        {"", R"({"kind":"Null","value":null})"},
        {"join(matrix.os, ',', 'x')", R"({"error":"Too many parameters supplied: 'join'"})"},
        {"..x", R"({"error":"parse error: unexpected token ..x at position 3"})"},
        {"a b", R"({"error":"parse error: unexpected token b at position 3"})"},
        {"format('{1}', 1)", R"({"error":"argument index 1 out of range"})"},
    };
    for (const auto& c : cases) {
        // An expected error line means exit status 1 and anything else means 0. Every output ends
        // with a newline.
        bool failed = c.want.starts_with(R"({"error")");
        EXPECT_EQ(quern({"eval", c.expression}, std::string(kContexts)), (Outcome{failed ? 1 : 0, c.want + "\n"}))
            << c.expression;
    }
}

TEST(EvalCommandTest, ContextsComeFromAFileOrStandardInput) {
    TempDir dir;
    dir.Write("contexts.json", R"({"env": {"CI": "true"}})");
    const std::string ok = "0 {\"kind\":\"String\",\"value\":\"true\"}\n";
    auto show = [](const Outcome& o) { return std::to_string(o.status) + " " + o.output; };
    EXPECT_EQ(show(quern({"eval", "env.ci", "--contexts", dir.File("contexts.json")})), ok);
    // An explicit --contexts file takes precedence over standard input, which is then not read, so
    // the non-JSON text causes no error. env.ci finds CI because names match case-insensitively.
    EXPECT_EQ(show(quern({"eval", "--contexts", dir.File("contexts.json"), "env.ci"}, "not read")), ok);
    EXPECT_EQ(show(quern({"eval", "env.ci"}, R"({"env": {"CI": "true"}})")), ok);
    EXPECT_EQ(show(quern({"eval", "1 == 1"})), "0 {\"kind\":\"Boolean\",\"value\":true}\n");  // no input: no contexts
    // Whitespace-only input counts as no contexts, while {} is a real empty object, so github is
    // undefined there.
    EXPECT_EQ(show(quern({"eval", "1 == 1"}, " \n")), "0 {\"kind\":\"Boolean\",\"value\":true}\n");
    EXPECT_EQ(show(quern({"eval", "github"}, "{}")), "1 {\"error\":\"undefined variable github\"}\n");
}

TEST(EvalCommandTest, BadContextsAreReported) {
    // A valid JSON value that is not an object gets its own error, separate from unparsable text.
    EXPECT_EQ(quern({"eval", "1"}, "[1]"), (Outcome{1, "{\"error\":\"contexts must be a JSON object\"}\n"}));
    EXPECT_EQ(quern({"eval", "1"}, "{"),
              (Outcome{1, "{\"error\":\"failed to read contexts: json: invalid document: incomplete JSON\"}\n"}));
    auto missing = quern({"eval", "1", "--contexts", "/nonexistent/contexts.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.output.starts_with("{\"error\":\"failed to read contexts: ")) << missing.output;
}

TEST(EvalCommandTest, ConditionsAsTheEngineEvaluatesThem) {
    const std::string contexts =
        R"({"github": {"ref": "refs/heads/main"}, "job": {"status": "failure"},
            "needs": {"build": {"result": "success"}, "lint": {"result": "skipped"}}})";
    const struct {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"--step", "github.ref == 'refs/heads/main'"}, "false"},  // success() && ...: the job failed
        {{"--step", "failure() && github.ref == 'refs/heads/main'"}, "true"},
        {{"--step", "${{ always() }}"}, "true"},
        {{"--job", "github.ref == 'refs/heads/main'"}, "false"},  // lint was skipped
        {{"--job", "!failure() && !cancelled()"}, "true"},
        {{"--job", ""}, "false"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), "eval");
        EXPECT_EQ(quern(args, contexts), (Outcome{0, R"({"kind":"Boolean","value":)" + c.want + "}\n"})) << c.args[1];
    }
    // When every need succeeded, success() at job level is true.
    EXPECT_EQ(quern({"eval", "--job", "success()"}, R"({"needs": {"a": {"result": "success"}}})").output,
              "{\"kind\":\"Boolean\",\"value\":true}\n");
    // Passing --job and --step together is a usage error with status 2.
    EXPECT_EQ(quern({"eval", "--job", "--step", "1"}).status, 2);
}

TEST(EvalCommandTest, UsageErrors) {
    // No arguments, a bare eval, an unknown command and an extra positional argument each give
    // status 2 along with a message.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"eval"}, {"nope"}, {"eval", "1", "2"}}) {
        auto outcome = quern(args);
        EXPECT_EQ(outcome.status, 2) << outcome.output;
        EXPECT_FALSE(outcome.output.empty());
    }
    // -- ends option parsing, so an expression that starts with - is read as the expression.
    EXPECT_EQ(quern({"eval", "--", "-1 < 0"}).output, "{\"kind\":\"Boolean\",\"value\":true}\n");
    EXPECT_EQ(quern({"--help"}).status, 0);
}

}  // namespace
}  // namespace quern::cli
