/*
 * Tests how text becomes a number and the two ways a number becomes text. ParseNumber rows give a
 * text and the expected double, with std::nullopt where the text must not read as a number.
 * Formats rows compare, for each double, FormatNumber's rounded text with FormatShortestNumber's
 * text, which keeps the digits that rounding drops.
 */
#include "quern/expr/number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quern::expr {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Texts as the language reads them into numbers (nothing: NaN).
TEST(NumberTest, ParseNumber) {
    // std::nullopt marks text that must not parse. EXPECT_EQ on the optional compares both
    // presence and value.
    const struct {
        std::string_view text;
        std::optional<double> want;
    } cases[] = {
        {"0", 0},
        {"12", 12},
        {"00012", 12},
        {"1.5", 1.5},
        {".5", 0.5},
        {"5.", 5},
        {"-.5", -0.5},
        {"-1", -1},
        {"+1", 1},
        {"1e3", 1000},
        {"1E-2", 0.01},
        {"1.2E+2", 120},
        // Blanks and line breaks around the number are ignored; blank text is 0.
        {" 12 ", 12},
        {"\t1\n", 1},
        {"\xC2\xA0"
         "1\xE2\x80\xA8",
         1},  // no-break space, line separator
        {"\xE3\x80\x80"
         "1",
         1},  // ideographic space
        {"\xC2\x85"
         "1",
         std::nullopt},  // next line is no blank
        {"", 0},
        {"   ", 0},
        // Integers in other bases, without a sign, of any length.
        {"0x10", 16},
        {"0XfF", 255},
        {"0o17", 15},
        {"0O17", 15},
        {"0b101", 5},
        {"0x7fffffff", 2147483647},
        {"0x80000000", 2147483648},
        {"0xFFFFFFFFFFFFFFFFFFFF", 1208925819614629174706176.0},
        {"-0x10", std::nullopt},
        {"+0x10", std::nullopt},
        {"0x", std::nullopt},
        {"0x1p4", std::nullopt},
        {"0o8", std::nullopt},
        {"0b2", std::nullopt},
        // Infinity is written out, with its case.
        {"Infinity", kInf},
        {"+Infinity", kInf},
        {"-Infinity", -kInf},
        {"infinity", std::nullopt},
        {"inf", std::nullopt},
        {"NaN", std::nullopt},
        // Beyond the range of floats.
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0},
        {"0.0000000001e-400", 0},
        // Not numbers.
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1abc", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"e5", std::nullopt},
        {"1_000", std::nullopt},
        {"--1", std::nullopt},
        {"1 2", std::nullopt},
        {".github/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.want) << c.text;
    // 0 == -0 is true, so the sign of zero is checked separately with signbit. value_or(1) makes a
    // failed parse fail this check, and -1e-400 must underflow to negative zero.
    EXPECT_TRUE(std::signbit(ParseNumber("-0").value_or(1)));
    EXPECT_TRUE(std::signbit(ParseNumber("-1e-400").value_or(1)));
}

// FormatNumber rounds plain notation to 15 decimal places: 1/3 gives 0.333333333333333, and 1e-16
// and 5e-324 round to 0. FormatShortestNumber keeps digits such as those of 0.30000000000000004.
// Both use exponent form from 1e21 up, and for small values such as 1.5e-7 unless rounding has
// made them zero. Neither prints a sign on -0.
TEST(NumberTest, Formats) {
    const struct {
        double number;
        std::string_view text, shortest;  // FormatNumber, FormatShortestNumber
    } cases[] = {
        {1, "1", "1"},
        {-2.5, "-2.5", "-2.5"},
        {0.1, "0.1", "0.1"},
        {0.30000000000000004, "0.3", "0.30000000000000004"},
        {1.2345678901234567, "1.234567890123457", "1.2345678901234567"},
        {1.0 / 3, "0.333333333333333", "0.3333333333333333"},
        {2.0 / 3, "0.666666666666667", "0.6666666666666666"},
        {-0.0, "0", "0"},
        {1e14, "100000000000000", "100000000000000"},
        {1e15, "1000000000000000", "1000000000000000"},
        {123456789012345678.0, "123456789012345680", "123456789012345680"},
        {1e20, "100000000000000000000", "100000000000000000000"},
        {1e21, "1e+21", "1e+21"},
        {1e100, "1e+100", "1e+100"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "0.00001", "0.00001"},
        {0.000001, "0.000001", "0.000001"},
        {1.5e-7, "1.5e-7", "1.5e-7"},
        {1e-15, "1e-15", "1e-15"},
        {1e-16, "0", "1e-16"},
        {-1e-16, "0", "-1e-16"},
        {5e-324, "0", "5e-324"},
        // An exact half at the 16th decimal rounds away from zero.
        {0x1p-16, "0.000015258789063", "0.0000152587890625"},
        {-0x1p-16, "-0.000015258789063", "-0.0000152587890625"},
        {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308"},
        {kNaN, "NaN", "NaN"},
        {kInf, "Infinity", "Infinity"},
        {-kInf, "-Infinity", "-Infinity"},
    };
    for (const auto& c : cases) {
        // The shortest text is streamed as the failure note so that a failing row can be
        // identified.
        EXPECT_EQ(FormatNumber(c.number), c.text) << c.shortest;
        EXPECT_EQ(FormatShortestNumber(c.number), c.shortest) << c.shortest;
    }
}

}  // namespace
}  // namespace quern::expr
