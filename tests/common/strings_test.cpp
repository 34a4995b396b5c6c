/*
 * Table-driven checks of the string helpers: ASCII case folding, splitting, trimming, choosing a
 * line break point, and Go-style quoting and %v formatting of lists and maps.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(StringsTest, EqualFoldIgnoresOnlyASCIICase) {
    EXPECT_TRUE(EqualFold("RunnerJobRequest", "runnerjobrequest"));
    EXPECT_TRUE(EqualFold("", ""));
    EXPECT_FALSE(EqualFold("abc", "abd"));
    EXPECT_FALSE(EqualFold("abc", "abcd"));
    EXPECT_FALSE(EqualFold("\xC3\xA9", "\xC3\x89"));  // é and É: only ASCII folds
    // ToLower likewise changes only ASCII letters and leaves every other byte as it is.
    EXPECT_EQ(ToLower("MiXeD-Case_123 \xC3\x89"), "mixed-case_123 \xC3\x89");
}

TEST(StringsTest, SplitStringKeepsEmptyParts) {
    // An empty text still yields one empty part, an empty separator leaves the text whole, and a
    // two-byte separator is matched as a unit.
    const struct {
        std::string_view text, sep;
        std::vector<std::string> want;
    } cases[] = {
        {"", ",", {""}},
        {"a", ",", {"a"}},
        {"a,b,c", ",", {"a", "b", "c"}},
        {",a,", ",", {"", "a", ""}},
        {"a::b:c", "::", {"a", "b:c"}},
        {"a,b", "", {"a,b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitString(c.text, c.sep), c.want) << "text " << c.text << " sep " << c.sep;
    }
}

TEST(StringsTest, TrimSpace) {
    EXPECT_EQ(TrimSpace(" \t\r\n value with  inner space \v\f "), "value with  inner space");
    EXPECT_EQ(TrimSpace(" \n\t "), "");
    EXPECT_EQ(TrimSpace("x"), "x");
}

TEST(StringsTest, LineBreakPointKeepsWordsAndCharactersWhole) {
    // With limit 8 the last quarter is bytes 6 and 7: a blank at byte 6 gives a break at 7, just
    // after it, while a blank at byte 2 lies outside and the cut stays at 8. A multi-byte
    // character straddling the limit moves the break back to its first byte, 7 or 5 here; with
    // only continuation bytes the result is still 1.
    const struct {
        std::string_view text;
        std::size_t limit;
        std::size_t want;
    } cases[] = {
        {"short", 8, 5},
        {"abcdefgh ijkl", 8, 8},             // no blank in the last quarter
        {"abcdef ghijkl", 8, 7},             // after the blank
        {"ab cdefghijkl", 8, 8},             // a blank too far back is passed by
        {"abcdefg\xC3\xA9xyz", 8, 7},        // not inside "é"
        {"abcde\xF0\x9F\x98\x80xyz", 8, 5},  // not inside a four-byte emoji
        {"\x80\x80\x80\x80\x80\x80", 2, 1},  // bad bytes: never 0
    };
    for (const auto& c : cases) EXPECT_EQ(LineBreakPoint(c.text, c.limit), c.want) << c.text;
}

TEST(StringsTest, QuoteEscapesLikeGo) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
        {"tab\there\nnew\rcr", R"("tab\there\nnew\rcr")"},
        {std::string_view("nul\0bel\a\x1b\x7f", 10), R"("nul\x00bel\a\x1b\x7f")"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},  // valid UTF-8 stays
        {"bad \xFF\xC3", R"("bad \xff\xc3")"},                         // invalid bytes are escaped
        {"\xC0\xAF", R"("\xc0\xaf")"},                                 // overlong form
        {"\xC2\x85", R"("\u0085")"},                                   // C1 control
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.want);
}

TEST(StringsTest, FormatListAndMapLikeGoPercentV) {
    EXPECT_EQ(FormatList(std::vector<std::string>{}), "[]");
    EXPECT_EQ(FormatList(std::vector<std::string>{"a", "b c", ""}), "[a b c ]");
    EXPECT_EQ(FormatMap({}), "map[]");
    // Keys sort bytewise, so uppercase B precedes arch; list items are joined by a space without
    // quoting, so an empty last item leaves a trailing space.
    EXPECT_EQ(FormatMap({{"os", "linux"}, {"arch", "amd64"}, {"B", "upper"}}), "map[B:upper arch:amd64 os:linux]");
}

}  // namespace
}  // namespace common
