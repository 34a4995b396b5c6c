#include "quern/expr/unicode_case.h"

#include <map>

#include <gtest/gtest.h>

namespace quern::expr {
namespace {

TEST(UnicodeCaseTest, EqualFold) {
    const struct {
        std::string_view a, b;
        bool want;
    } cases[] = {
        {"", "", true},
        {"GitHub", "github", true},
        {"abc", "abcd", false},
        {"\xC3\x84", "\xC3\xA4", true},                  // Ä ä
        {"\xE2\x84\xAA", "K", true},                     // Kelvin sign
        {"\xC5\xBF", "S", true},                         // long s
        {"\xCE\xA3", "\xCF\x82", true},                  // Σ ς
        {"\xC7\x85", "\xC7\x86", true},                  // ǅ ǆ
        {"\xE1\xBA\x9E", "\xC3\x9F", true},              // ẞ ß
        {"\xD0\x96", "\xD0\xB6", true},                  // Ж ж
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},  // Deseret 𐐀 𐐨
        {"\xC4\xB0", "i", false},                        // İ has no simple folding
        {"\xC3\x9F", "ss", false},                       // only simple folding
        {"\xFF", "\xFF", true},
        {"\xFF", "\xFE", false},  // bad bytes match only themselves
        {"\xC3", "\xC3\x84", false},
    };
    for (const auto& c : cases) EXPECT_EQ(UnicodeEqualFold(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(UnicodeCaseTest, ToLower) {
    EXPECT_EQ(UnicodeToLower("MiXeD 123"), "mixed 123");
    EXPECT_EQ(UnicodeToLower("\xC3\x84\xC3\x96\xC3\x9C \xE1\xBA\x9E \xC4\xB0 \xCE\xA3"),
              "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\x9F i \xCF\x83");  // äöü ß i σ
    EXPECT_EQ(UnicodeToLower("bad\xFF\xC3 \xE2\x84\xAA"), "bad\xFF\xC3 k");
}

TEST(UnicodeCaseTest, FoldLessFindsNamesWithoutRegardToCase) {
    std::map<std::string, int, FoldLess> names{{"contains", 1}, {"startswith", 2}, {"\xC3\xA4", 3}};
    EXPECT_EQ(names.find("CONTAINS")->second, 1);
    EXPECT_EQ(names.find("StartsWith")->second, 2);
    EXPECT_EQ(names.find("\xC3\x84")->second, 3);
    EXPECT_EQ(names.find("contain"), names.end());
}

}  // namespace
}  // namespace quern::expr
