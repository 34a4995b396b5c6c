/*
 * Tests the dotenv parser and loader. ParseDotenv turns text into a list of name and value pairs
 * in file order. It expands $NAME and ${NAME} from lines already parsed first, and only then from
 * a lookup function, and it reports each failure with its line number. LoadDotenv reads a file and
 * sets the process environment from it, either all of it or nothing. The parsing tests pass
 * fakeEnvironment so that they do not depend on the real environment, while the load test uses
 * setenv on real variables and unsets them at the end.
 */
#include "common/dotenv.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace common {
namespace {

// Answers lookups in place of the real environment: HOME has a value, EMPTY is set to the empty
// string, and every other name is unset, so a test can tell an empty variable from a missing one.
std::optional<std::string> fakeEnvironment(const std::string& name) {
    if (name == "HOME") return "/home/runner";
    if (name == "EMPTY") return "";
    return std::nullopt;
}

TEST(DotenvTest, ParsesEachFormOfValue) {
    const struct {
        const char* text;
        DotenvEntries want;
    } cases[] = {
        {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        {"# a comment\n\n   \nA=1 # trailing comment\n  # indented comment\n", {{"A", "1"}}},
        {"export A=1\nexport\tB = 2\nexported=3\n", {{"A", "1"}, {"B", "2"}, {"exported", "3"}}},
        {"A=\nB=''\nC=\"\"\nD= # only a comment\n", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
        {"A='$HOME \\n # not a comment'\n", {{"A", "$HOME \\n # not a comment"}}},
        {"A=\"tab\\tline\\nquote\\\" backslash\\\\ dollar\\$HOME other\\q\"\n",
         {{"A", "tab\tline\nquote\" backslash\\ dollar$HOME other\\q"}}},
        {"A=\"first\nsecond\"\nB='x\ny'\n", {{"A", "first\nsecond"}, {"B", "x\ny"}}},
        {"A=a#b\nB=url#frag #comment\n", {{"A", "a#b"}, {"B", "url#frag"}}},
        {"A=trailing blanks   \t\n", {{"A", "trailing blanks"}}},
        {"PATH=${HOME}/bin:$HOME/.local/bin\nQ=\"$HOME\"\nR=\\$HOME\nS=$UNSET.$EMPTY.$\n",
         {{"PATH", "/home/runner/bin:/home/runner/.local/bin"}, {"Q", "/home/runner"}, {"R", "$HOME"}, {"S", "..$"}}},
        // An earlier line of the file comes before the environment.
        {"HOME=/srv\nA=$HOME/x\nHOME=/other\n", {{"HOME", "/srv"}, {"A", "/srv/x"}, {"HOME", "/other"}}},
        {"\xEF\xBB\xBF"
         "A=1\r\nB=\"2\"\r\nC=3\r",
         {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"", {}},
    };
    // ASSERT ends the loop at the first text that fails to parse and prints the parser's message,
    // while EXPECT lets the later cases run when only the values differ.
    for (const auto& c : cases) {
        auto entries = ParseDotenv(c.text, fakeEnvironment);
        ASSERT_TRUE(entries) << c.text << ": " << entries.error().Message();
        EXPECT_EQ(*entries, c.want) << c.text;
    }
}

TEST(DotenvTest, ReportsTheLineOfAnError) {
    // text is a std::string rather than a const char*, so the NUL case can give its length of 6
    // and keep the bytes after the NUL.
    const struct {
        std::string text;
        const char* want;
    } cases[] = {
        {"A=1\njust words\n", "line 2: expected \"=\" after just"},
        {"A=1\n\n1A=2\n", "line 3: expected NAME=VALUE"},
        {"MY-VAR=1\n", "line 1: invalid variable name"},
        {"=value\n", "line 1: expected NAME=VALUE"},
        {"A=1\nB=\"open\nstill open\n", "line 2: unterminated quoted value"},
        {"A='open\n", "line 1: unterminated quoted value"},
        {"A=\"x\" y\n", "line 1: text after the closing quote"},
        {"A=\"multi\nline\" y\n", "line 2: text after the closing quote"},
        {"A=${HOME\n", "line 1: unterminated \"${\""},
        {std::string("A=x\0y\n", 6), "line 1: a NUL byte in the value of A"},
    };
    for (const auto& c : cases) {
        auto entries = ParseDotenv(c.text, fakeEnvironment);
        ASSERT_FALSE(entries) << c.text;
        EXPECT_EQ(entries.error().Message(), c.want) << c.text;
    }
}

// The bad file's first line would set SKERROW_DOTENV_A, yet the variable keeps "old", so nothing
// is set until the whole file has parsed. In the good file, the second line sees the first line's
// new value and gives "new-b".
TEST(DotenvTest, LoadSetsTheProcessEnvironmentOrNothing) {
    skerrow::testing::TempDir dir;
    ::setenv("SKERROW_DOTENV_A", "old", 1);
    ::unsetenv("SKERROW_DOTENV_B");
    dir.Write("good.env", "SKERROW_DOTENV_A=new\nSKERROW_DOTENV_B=${SKERROW_DOTENV_A}-b\n");
    dir.Write("bad.env", "SKERROW_DOTENV_A=bad\nnot an assignment\n");

    ASSERT_FALSE(LoadDotenv(dir.File("bad.env")));
    EXPECT_STREQ(std::getenv("SKERROW_DOTENV_A"), "old");

    auto missing = LoadDotenv(dir.File("missing.env"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(ErrorKind::NotExist));

    ASSERT_TRUE(LoadDotenv(dir.File("good.env")));
    EXPECT_STREQ(std::getenv("SKERROW_DOTENV_A"), "new");
    EXPECT_STREQ(std::getenv("SKERROW_DOTENV_B"), "new-b");
    ::unsetenv("SKERROW_DOTENV_A");
    ::unsetenv("SKERROW_DOTENV_B");
}

}  // namespace
}  // namespace common
