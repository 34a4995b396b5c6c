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
        // Long names, ASCII runs placed differently by a sign of more bytes.
        {"STEPS.OUTPUTS.\xE2\x84\xAA"
         "ELVIN_VALUE_NAME",
         "steps.outputs.kelvin_value_name", true},
        {"\xC5\xBF"
         "ecret_name_long_enough",
         "SECRET_NAME_LONG_ENOUGH", true},
        {"an_ascii_name_of_some_length", "AN_ASCII_NAME_OF_SOME_LENGTH", true},
        {"an_ascii_name_of_some_length", "an_ascii_name_of_some_lengtH_", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeEqualFold(c.a, c.b), c.want) << c.a << " " << c.b;
        // Texts that fold alike hash alike (objects index their keys so).
        if (c.want) {
            EXPECT_EQ(FoldHash(c.a), FoldHash(c.b)) << c.a << " " << c.b;
        }
    }
}

TEST(UnicodeCaseTest, ToLower) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"MiXeD 123", "mixed 123"},
        {"\xC3\x84\xC3\x96\xC3\x9C \xE1\xBA\x9E", "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\x9F"},  // ÄÖÜ ẞ
        {"\xC4\xB0", "i\xCC\x87"},                                                       // İ is i and a dot
        {"bad\xFF\xC3 \xE2\x84\xAA", "bad\xFF\xC3 k"},
        // A sigma that ends a word is final; case-ignorable marks and
        // punctuation between letters are skipped.
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},                    // ΣΑΣ: σας
        {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},                    // ΑΣΑ: ασα
        {"\xCE\xA3", "\xCF\x83"},                                                    // Σ alone
        {"\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},                    // ΑΣ́: ας́
        {"\xCE\x91\xCE\xA3\xCC\x81\xCE\x92", "\xCE\xB1\xCF\x83\xCC\x81\xCE\xB2"},    // ΑΣ́Β: ασ́β
        {"\xCE\x91.\xCE\xA3", "\xCE\xB1.\xCF\x82"},                                  // Α.Σ: α.ς
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82."},  // ΟΔΟΣ.: οδος.
    };
    for (const auto& c : cases) EXPECT_EQ(UnicodeToLower(c.text), c.want) << c.text;
}

TEST(UnicodeCaseTest, ToUpperKeepsTheDotlessI) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},
        {"\xEF\xAC\x83", "FFI"},                                             // ﬃ
        {"\xC5\x89", "\xCA\xBCN"},                                           // ŉ
        {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},                            // ΐ
        {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},                                // ᾳ
        {"i\xC4\xB1", "I\xC4\xB1"},                                          // ı stays
        {"\xC7\x86 \xE2\x84\xAA bad\xFF", "\xC7\x84 \xE2\x84\xAA BAD\xFF"},  // ǆ, Kelvin sign
    };
    for (const auto& c : cases) EXPECT_EQ(UnicodeToUpper(c.text), c.want) << c.text;
}

TEST(UnicodeCaseTest, CompareIgnoreCase) {
    const struct {
        std::string_view a, b;
        int want;
    } cases[] = {
        {"", "", 0},
        {"abc", "ABC", 0},
        {"a", "ab", -1},
        {"_", "a", 1},  // "_" is above "A"
        {"stra\xC3\x9F"
         "e",
         "STRASSE", 0},  // ß expands
        {"\xC3\x9F", "SS", 0},
        {"\xC3\x9F", "ST", -1},
        {"\xCF\x83", "\xCF\x82", 0},               // σ ς
        {"\xC4\xB1", "i", 1},                      // ı stays
        {"\xF0\x9F\x98\x80", "\xEF\xBC\x81", -1},  // by UTF-16 units: U+1F600 before U+FF01
        {"\xF0\x9F\x98\x80", "\xE1\x80\x80", 1},   // ... and after U+1000
        {"\xFF", "\xFF", 0},
        {"\xFE", "\xFF", -1},
    };
    for (const auto& c : cases) {
        int got = CompareIgnoreCase(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " " << c.b;
    }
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
