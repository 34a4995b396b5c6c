/*
 * Checks the workflow-command line parser in both its "::name props::data" and "##[name
 * props]data" forms, the key=value splitter and the two unescape functions. The table test pins
 * down chosen lines, including lines that must not count as commands. The random test builds
 * 200000 lines from a separator-heavy alphabet and requires the parser to give the same name,
 * properties and data as two RE2 patterns. Those patterns serve as the definition of how ambiguous
 * lines split.
 */
#include "quern/runner/commands/command_parser.h"

#include <random>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace quern::runner {
namespace {

using Map = std::map<std::string, std::string>;

TEST(CommandParserTest, ReadsBothFormsOfCommandLines) {
    struct Case {
        std::string line;
        std::optional<RawActionCommand> want;
    };
    // A nullopt want means the line is not a command: it has no line end, no "::" after the name,
    // a blank where the name starts, a leading blank, a carriage return inside the data, or no
    // closing bracket.
    const std::vector<Case> cases = {
        {"::set-output name=a::1\n", RawActionCommand{"set-output", {{"name", "a"}}, "1"}},
        {"::warning::text\r\n", RawActionCommand{"warning", {}, "text"}},
        {"::debug::\n", RawActionCommand{"debug", {}, ""}},
        // The longest name that still leaves a match.
        {"::a::b::c\n", RawActionCommand{"a::b", {}, "c"}},
        {"::error file=x.c,line=3,col=1::bad, very bad\n",
         RawActionCommand{"error", {{"file", "x.c"}, {"line", "3"}, {"col", "1"}}, "bad, very bad"}},
        // Properties are whatever lies between the blank and the last "::".
        {"::x a=1::b::c\n", RawActionCommand{"x", {{"a", "1::b"}}, "c"}},
        {"##[set-output name=a;]v\n", RawActionCommand{"set-output", {{"name", "a"}}, "v"}},
        {"##[warning]old form\n", RawActionCommand{"warning", {}, "old form"}},
        {"##[group]]\n", RawActionCommand{"group]", {}, ""}},
        // Bytes that are not UTF-8 do not matter.
        {"::debug::\xff\xfe\n", RawActionCommand{"debug", {}, "\xff\xfe"}},
        {"::set-output name=a::1", std::nullopt},  // no line end
        {"::warning text\n", std::nullopt},
        {":: ::x\n", std::nullopt},
        {" ::warning::indented\n", std::nullopt},
        {"::warning::a\rb\n", std::nullopt},
        {"##[warning text\n", std::nullopt},
        {"plain output\n", std::nullopt},
        {"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto got = tryParseRawActionCommand(c.line);
        // ASSERT rather than EXPECT, so a mismatch ends the test before an empty c.want is
        // dereferenced below.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->Name, c.want->Name);
        EXPECT_EQ(got->Properties, c.want->Properties);
        EXPECT_EQ(got->Data, c.want->Data);
    }
}

// The command lines as leftmost-first, greedy regular expressions read
// them: the parser must agree on every line.
std::optional<RawActionCommand> parseWithPattern(std::string_view line) {
    // Latin-1 makes RE2 read each byte as one character, so lines with bytes that are not UTF-8
    // are still matched byte by byte.
    RE2::Options latin1;
    latin1.set_encoding(RE2::Options::EncodingLatin1);
    // Greedy groups take the last "::" that still leaves a match: "::x a=1::b::c\n" gives name
    // "x", properties "a=1::b" and data "c", and "::a::b::c\n" has no blank, so the name is
    // "a::b".
    static const RE2 command(R"(::([^ ]+)(?: (.+))?::([^\r\n]*)[\r\n]+)", latin1);
    static const RE2 legacy(R"(##\[([^ ]+)(?: (.+))?\]([^\r\n]*)[\r\n]+)", latin1);
    std::string name, properties, data;
    if (RE2::FullMatch(line, command, &name, &properties, &data)) {
        // An unmatched optional group leaves properties empty, which parses to an empty map; the
        // "::" form splits on commas and the legacy form on semicolons.
        return RawActionCommand{name, parseKeyValuePairs(properties, ","), data};
    }
    if (RE2::FullMatch(line, legacy, &name, &properties, &data)) {
        return RawActionCommand{name, parseKeyValuePairs(properties, ";"), data};
    }
    return std::nullopt;
}

TEST(CommandParserTest, AgreesWithTheRegularExpressionsOnRandomLines) {
    // A fixed seed makes a failing line come back on every run.
    std::mt19937 random(7);
    // ':' appears three times and the blank twice, so separators come up more often than letters.
    const std::string alphabet = ":::#[]  a=,;\r\n";
    for (int i = 0; i < 200000; ++i) {
        std::string line = random() % 2 ? "::" : "##[";
        auto length = random() % 12;
        for (size_t j = 0; j < length; ++j) line += alphabet[random() % alphabet.size()];
        // One line in four gets no end and must never parse; of the rest, two in three end in "\n"
        // and one in "\r\n".
        if (random() % 4 != 0) line += random() % 3 ? "\n" : "\r\n";
        auto want = parseWithPattern(line);
        auto got = tryParseRawActionCommand(line);
        ASSERT_EQ(got.has_value(), want.has_value()) << ::testing::PrintToString(line);
        if (!got) continue;
        ASSERT_EQ(got->Name, want->Name) << ::testing::PrintToString(line);
        ASSERT_EQ(got->Properties, want->Properties) << ::testing::PrintToString(line);
        ASSERT_EQ(got->Data, want->Data) << ::testing::PrintToString(line);
    }
}

// "a=b=c" and "e" are dropped for having two equals signs and none, the empty piece between ",,"
// is dropped, "=f" keeps an empty key, and blanks around " g = h " are kept.
TEST(CommandParserTest, KeepsOnlyPiecesWithExactlyOneEquals) {
    EXPECT_EQ(parseKeyValuePairs("a=b=c,d=,e,=f, g = h ,,i=1", ","),
              (Map{{"d", ""}, {"", "f"}, {" g ", " h "}, {"i", "1"}}));
    EXPECT_EQ(parseKeyValuePairs("a=1;b=2,3", ";"), (Map{{"a", "1"}, {"b", "2,3"}}));
    EXPECT_EQ(parseKeyValuePairs("", ","), Map{});
}

// Decoding happens in one pass, so "%250A" becomes "%0A" and not a line feed. Lower-case escapes
// and a cut-off "%" or "%2" stay as written, and only properties decode %3A and %2C.
TEST(CommandParserTest, UnescapesInOnePassWithUpperCaseEscapesOnly) {
    struct Case {
        std::string text, data, property;
    };
    const std::vector<Case> cases = {
        {"50%25", "50%", "50%"},
        {"%250A", "%0A", "%0A"},
        {"a%0D%0Ab", "a\r\nb", "a\r\nb"},
        {"%0a%0d", "%0a%0d", "%0a%0d"},
        {"x%3Ay%2Cz", "x%3Ay%2Cz", "x:y,z"},
        {"%253A", "%3A", "%3A"},
        {"%", "%", "%"},
        {"100%", "100%", "100%"},
        {"%2", "%2", "%2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unescapeCommandData(c.text), c.data);
        EXPECT_EQ(unescapeCommandProperty(c.text), c.property);
    }
}

}  // namespace
}  // namespace quern::runner
