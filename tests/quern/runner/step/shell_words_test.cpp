/*
 * Tests SplitShellWords. It turns a command line into argument words by POSIX quoting rules,
 * without expanding variables or globs and without treating | or ; as operators. It fails on an
 * unfinished quote or a trailing backslash, and each case compares the words or the exact error
 * message.
 */
#include "quern/runner/step/shell_words.h"

#include <gtest/gtest.h>

namespace quern::runner {
namespace {

using Words = std::vector<std::string>;

TEST(ShellWordsTest, SplitsByPosixQuotingRules) {
    struct Case {
        std::string line;
        Words want;
    };
    const std::vector<Case> cases = {
        {"bash --noprofile --norc -e -o pipefail /q/workflow/s.sh",
         {"bash", "--noprofile", "--norc", "-e", "-o", "pipefail", "/q/workflow/s.sh"}},
        {"  a \t b\n c  ", {"a", "b", "c"}},
        {"", {}},
        {" \t\n", {}},
        {"pwsh -command . '/q/my script.ps1'", {"pwsh", "-command", ".", "/q/my script.ps1"}},
        {R"(cmd /D /S /C "CALL "/q/s.cmd"")", {"cmd", "/D", "/S", "/C", "CALL /q/s.cmd"}},
        {R"('a'"b"c)", {"abc"}},
        {R"('' "" x)", {"", "", "x"}},
        {R"(a '' b)", {"a", "", "b"}},
        {R"('a\b "c"')", {R"(a\b "c")"}},
        {R"("\$ \` \" \\ \a")", {R"($ ` " \ \a)"}},
        {R"(a\ b \'c\' \\)", {"a b", "'c'", R"(\)"}},
        {"a\\\nb", {"ab"}},
        {"\"a\\\nb\"", {"ab"}},
        {"\"a\nb\"", {"a\nb"}},
        {R"($HOME *.c a|b;c)", {"$HOME", "*.c", "a|b;c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto words = SplitShellWords(c.line);
        ASSERT_TRUE(words) << words.error().Message();
        EXPECT_EQ(*words, c.want);
    }
}

TEST(ShellWordsTest, RefusesUnfinishedQuotesAndEscapes) {
    struct Case {
        std::string line, error;
    };
    // The message repeats the line in double quotes with its quotes and backslashes escaped, then
    // names the fault.
    const std::vector<Case> cases = {
        {"perl 'x", R"(invalid command line "perl 'x": unterminated single quote)"},
        {R"(a "b\")", R"(invalid command line "a \"b\\\"": unterminated double quote)"},
        {R"(a "b)", R"(invalid command line "a \"b": unterminated double quote)"},
        {R"(a\)", R"(invalid command line "a\\": it ends with a backslash)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto words = SplitShellWords(c.line);
        ASSERT_FALSE(words);
        EXPECT_EQ(words.error().Message(), c.error);
    }
}

}  // namespace
}  // namespace quern::runner
