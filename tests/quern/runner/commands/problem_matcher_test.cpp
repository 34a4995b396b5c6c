/*
 * Checks problem matchers: ParseProblemMatchers turns a JSON matcher file into configs or an error
 * with a reason, ProblemMatchers::Add takes them in, and Match is fed one output line at a time,
 * returning the problems that line completes. The problems helper flattens each problem to "level
 * message key=value...". Tests cover single-line patterns, runs of patterns over consecutive lines
 * with and without loop, fromPath resolution, replacing and removing matchers by owner, and the
 * refusal message for each kind of unusable file.
 */
#include <gtest/gtest.h>

#include "quern/runner/commands/problem_matcher.h"

namespace quern::runner {
namespace {

using Lines = std::vector<std::string>;

// The problems a matcher file finds in lines, each as
// "<level> <message> <key>=<value>...".
Lines problems(std::string_view file, const Lines& lines) {
    auto configs = ParseProblemMatchers(file);
    // On a parse failure the message is printed and the helper returns no problems, so the
    // caller's comparison fails as well.
    EXPECT_TRUE(configs) << (configs ? "" : configs.error().Message());
    if (!configs) return {};
    ProblemMatchers matchers;
    matchers.Add(std::move(*configs));
    Lines found;
    for (const auto& line : lines) {
        for (const auto& problem : matchers.Match(line)) {
            std::string text = std::string(String(problem.Level)) + " " + problem.Message;
            // The expected texts list properties in key order, e.g. "col=5 file=src/main.c
            // line=12".
            for (const auto& [key, value] : problem.Properties) text += " " + key + "=" + value;
            found.push_back(text);
        }
    }
    return found;
}

TEST(ProblemMatcherTest, OnePatternMatchesEachLineOnItsOwn) {
    constexpr std::string_view kGcc = R"({"problemMatcher": [{"owner": "gcc", "pattern": [{
        "regexp": "^(.+):(\\d+):(\\d+): (error|warning|note): (.+)$",
        "file": 1, "line": 2, "column": 3, "severity": 4, "message": 5}]}]})";
    // "make: *** [all] Error 1" matches no pattern and yields nothing. A "note" line is expected
    // as error while "warning" keeps its level, and the column comes out under the key "col".
    EXPECT_EQ(problems(kGcc, {"src/main.c:12:5: error: 'x' undeclared", "make: *** [all] Error 1",
                              "lib/util.c:3:1: warning: unused function", "a.c:1:1: note: declared here"}),
              (Lines{"error 'x' undeclared col=5 file=src/main.c line=12",
                     "warning unused function col=1 file=lib/util.c line=3",
                     "error declared here col=1 file=a.c line=1"}));

    // Without a severity group, the matcher's severity; "info" is a notice.
    constexpr std::string_view kLint = R"({"problemMatcher": [
        {"owner": "w", "severity": "warning", "pattern": [{"regexp": "^W (\\S+) (.*)$", "code": 1, "message": 2}]},
        {"owner": "i", "pattern": [{"regexp": "^(info|error): (.*)$", "severity": 1, "message": 2}]}]})";
    // Each line matches only one of the two matchers: "W E501 ..." takes the owner's "warning" as
    // its level and code E501, while the other two take their level from group 1.
    EXPECT_EQ(problems(kLint, {"W E501 line too long", "info: fyi", "error: bad"}),
              (Lines{"warning line too long code=E501", "notice fyi", "error bad"}));
}

// Several patterns match consecutive lines; a looping last pattern makes
// one problem of every further line it matches, with the earlier captures.
TEST(ProblemMatcherTest, SeveralPatternsMatchConsecutiveLines) {
    constexpr std::string_view kStylish = R"({"problemMatcher": [{"owner": "eslint-stylish", "pattern": [
        {"regexp": "^([^\\s].*)$", "file": 1},
        {"regexp": "^\\s+(\\d+):(\\d+)\\s+(error|warning)\\s+(.*?)\\s\\s+(\\S+)$",
         "line": 1, "column": 2, "severity": 3, "message": 4, "code": 5, "loop": true}]}]})";
    // "/src/a.js" starts a run, and each indented line matching the looping pattern yields a
    // problem with that file. The empty line matches neither pattern and ends the run, and
    // "/src/b.js" starts the next. "✖ 3 problems" starts a run of its own but no line follows, so
    // it yields nothing.
    EXPECT_EQ(problems(kStylish, {"/src/a.js", "  1:10  error  'x' is not defined  no-undef",
                                  "  4:2   warning  Missing semicolon  semi", "", "/src/b.js",
                                  "  7:1  error  Unexpected console statement  no-console", "✖ 3 problems"}),
              (Lines{"error 'x' is not defined code=no-undef col=10 file=/src/a.js line=1",
                     "warning Missing semicolon code=semi col=2 file=/src/a.js line=4",
                     "error Unexpected console statement code=no-console col=1 file=/src/b.js line=7"}));

    // Without loop the run ends with its last pattern; a line that breaks a
    // run off may start the next one.
    constexpr std::string_view kTraceback = R"({"problemMatcher": [{"owner": "python", "pattern": [
        {"regexp": "^\\s*File\\s\"(.*)\",\\sline\\s(\\d+),\\sin\\s(.*)$", "file": 1, "line": 2},
        {"regexp": "^\\s*raise.*$"},
        {"regexp": "^\\s*([A-Za-z]*Error):\\s(.*)$", "code": 1, "message": 2}]}]})";
    EXPECT_EQ(problems(kTraceback, {"  File \"app.py\", line 3, in <module>", "  File \"lib.py\", line 9, in f",
                                    "    raise ValueError('bad')", "ValueError: bad", "ValueError: again"}),
              (Lines{"error bad code=ValueError file=lib.py line=9"}));
}

TEST(ProblemMatcherTest, FromPathResolvesTheFile) {
    constexpr std::string_view kTsc = R"({"problemMatcher": [{"owner": "tsc", "pattern": [
        {"regexp": "^\\[(.+)\\] (.+)\\((\\d+),(\\d+)\\): (.+)$", "fromPath": 1, "file": 2, "line": 3, "column": 4,
         "message": 5}]}]})";
    // A relative file is resolved against the directory of the fromPath capture, so "src/x.ts"
    // under "web/tsconfig.json" becomes "web/src/x.ts"; an absolute file is kept as it is.
    EXPECT_EQ(problems(kTsc, {"[web/tsconfig.json] src/x.ts(2,3): bad type", "[web/tsconfig.json] /abs/y.ts(1,1): m"}),
              (Lines{"error bad type col=3 file=web/src/x.ts line=2", "error m col=1 file=/abs/y.ts line=1"}));
}

// Adding a matcher whose owner is already present replaces the old one, so "first x" no longer
// matches. Remove reports whether that owner was found.
TEST(ProblemMatcherTest, AMatcherOfAnOwnerReplacesTheOldOneAndRemovesByOwner) {
    ProblemMatchers matchers;
    auto add = [&](std::string_view regexp) {
        // Doubled braces are literal JSON braces for fmt::format; the regexp is pasted into a JSON
        // string unescaped, and these two contain no quotes or backslashes.
        auto configs = ParseProblemMatchers(fmt::format(
            R"json({{"problemMatcher": [{{"owner": "o", "pattern": [{{"regexp": "{}", "message": 1}}]}}]}})json",
            regexp));
        // ASSERT here returns only from the lambda, so after a failure the test goes on and its
        // later checks fail too.
        ASSERT_TRUE(configs) << configs.error().Message();
        matchers.Add(std::move(*configs));
    };
    add("^first (.*)$");
    add("^second (.*)$");
    EXPECT_TRUE(matchers.Match("first x").empty());
    EXPECT_EQ(matchers.Match("second y").size(), 1u);
    EXPECT_FALSE(matchers.Remove("other"));
    EXPECT_TRUE(matchers.Remove("o"));
    EXPECT_TRUE(matchers.Empty());
}

// Only the start of each error is compared, so the parser may add detail after it. A single
// pattern with loop set is refused because only the last of several patterns may loop.
TEST(ProblemMatcherTest, FilesThatCannotBeUsedAreRefusedWithTheReason) {
    struct Case {
        std::string file;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not json", "the problem matcher file is not valid"},
        {R"json({"problemMatcher": {"owner": "x"}})json", "the problem matcher file is not valid"},
        {R"json({"problemMatcher": [{"pattern": [{"regexp": "(x)", "message": 1}]}]})json",
         "a problem matcher has no owner"},
        {R"json({"problemMatcher": [{"owner": "o", "pattern": []}]})json", "problem matcher 'o' has no pattern"},
        {R"json({"problemMatcher": [{"owner": "o", "pattern": [{"regexp": "(?=x)(y)", "message": 1}]}]})json",
         "problem matcher 'o': pattern '(?=x)(y)': the regular expression does not compile"},
        {R"json({"problemMatcher": [{"owner": "o", "pattern": [{"regexp": "(x)", "message": 2}]}]})json",
         "problem matcher 'o': pattern '(x)': message names group 2, and the expression has 1"},
        {R"json({"problemMatcher": [{"owner": "o", "pattern": [{"regexp": "(x)", "message": 1, "loop": true}]}]})json",
         "problem matcher 'o': only the last of several patterns may loop"},
        {R"json({"problemMatcher": [{"owner": "o", "pattern": [{"regexp": "(x)", "file": 1}]}]})json",
         "problem matcher 'o' has no message group"},
        {R"json({"problemMatcher": [{"owner": "o", "severity": "fatal",
                                     "pattern": [{"regexp": "(x)", "message": 1}]}]})json",
         "problem matcher 'o': unknown severity 'fatal'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto configs = ParseProblemMatchers(c.file);
        // ASSERT_FALSE makes sure error() is read only from a failed result.
        ASSERT_FALSE(configs);
        EXPECT_TRUE(configs.error().Message().starts_with(c.error)) << configs.error().Message();
    }
}

}  // namespace
}  // namespace quern::runner
