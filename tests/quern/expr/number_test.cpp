#include "quern/expr/number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quern::expr {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumberTest, ParseNumber) {
    const struct {
        std::string_view text;
        std::optional<double> want;
    } cases[] = {
        {"0", 0},
        {"12", 12},
        {"00012", 12},
        {"1.5", 1.5},
        {".5", 0.5},
        {"1.", 1},
        {"-1", -1},
        {"+1", 1},
        {"1e3", 1000},
        {"1E-2", 0.01},
        {"0x10", 16},
        {"0o17", 15},
        {"0x7fffffff", 2147483647},
        {"0x1p4", 16},
        {"0x1.8p1", 3},
        {"0X1P4", 16},
        {"-0x1p-1", -0.5},
        {"inf", kInf},
        {"+Inf", kInf},
        {"-infinity", -kInf},
        {"INFINITY", kInf},
        {"1e-400", 0},
        {"0.0000000001e-400", 0},
        // Beyond the largest double: no float, the token keeps its text.
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"0x1p99999", std::nullopt},
        // Not numbers.
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1abc", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"1_000", std::nullopt},
        {"0b101", std::nullopt},
        {"0o8", std::nullopt},
        {"0x", std::nullopt},
        {"0x80000000", std::nullopt},
        {"0x10p", std::nullopt},
        {"+nan", std::nullopt},
        {"infin", std::nullopt},
        {"nanx", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.want) << c.text;
    EXPECT_TRUE(std::isnan(ParseNumber("nan").value_or(0)));
    EXPECT_TRUE(std::isnan(ParseNumber("NaN").value_or(0)));
}

TEST(NumberTest, Formats) {
    const struct {
        double number;
        std::string_view text, shortest, json;
    } cases[] = {
        {1, "1", "1", "1"},
        {-2.5, "-2.5", "-2.5", "-2.5"},
        {0.1, "0.1", "0.1", "0.1"},
        {0.30000000000000004, "0.3", "0.30000000000000004", "0.30000000000000004"},
        {-0.0, "-0", "-0", "-0"},
        {1e14, "100000000000000", "100000000000000", "100000000000000"},
        {1e15, "1e+15", "1000000000000000", "1000000000000000"},
        {123456789012345678.0, "1.23456789012346e+17", "123456789012345680", "123456789012345680"},
        {1e20, "1e+20", "100000000000000000000", "100000000000000000000"},
        {1e21, "1e+21", "1e+21", "1e+21"},
        {1e100, "1e+100", "1e+100", "1e+100"},
        {0.0001, "0.0001", "0.0001", "0.0001"},
        {0.00001, "1e-05", "1e-05", "0.00001"},
        {0.000001, "1e-06", "1e-06", "0.000001"},
        {1.5e-7, "1.5e-07", "1.5e-07", "1.5e-7"},
        {5e-324, "4.94065645841247e-324", "5e-324", "5e-324"},
        {1.7976931348623157e308, "1.79769313486232e+308", "1.7976931348623157e+308", "1.7976931348623157e+308"},
        {kNaN, "NaN", "NaN", ""},
        {kInf, "+Inf", "+Inf", ""},
        {-kInf, "-Inf", "-Inf", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatNumber(c.number), c.text) << c.text;
        EXPECT_EQ(FormatShortestNumber(c.number), c.shortest) << c.text;
        if (!c.json.empty()) {
            EXPECT_EQ(FormatJsonNumber(c.number), c.json) << c.text;
        }
    }
}

}  // namespace
}  // namespace quern::expr
