/*
 * Checks FieldValue, the tagged value a log field holds: each constructor stores its argument
 * under the expected kind, and String renders every kind as Go's %v would. Narrower inputs are
 * widened on the way in: an int reads back as int64_t, a size_t as uint64_t, a float as double,
 * and a C string or string_view as std::string.
 */
#include "common/log_field.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace common::log {
namespace {

TEST(LogFieldTest, ValuesKeepTheirKind) {
    EXPECT_TRUE(FieldValue().IsNull());
    EXPECT_TRUE(FieldValue(nullptr).IsNull());
    EXPECT_EQ(*FieldValue(true).Get<bool>(), true);
    EXPECT_EQ(*FieldValue(-3).Get<int64_t>(), -3);
    EXPECT_EQ(*FieldValue(std::size_t{3}).Get<uint64_t>(), 3u);
    EXPECT_EQ(*FieldValue(1.5f).Get<double>(), 1.5);
    EXPECT_EQ(*FieldValue("text").Get<std::string>(), "text");
    EXPECT_EQ(*FieldValue(std::string_view("view")).Get<std::string>(), "view");
    EXPECT_EQ(*FieldValue(FieldValue::List{"a"}).Get<FieldValue::List>(), FieldValue::List{"a"});
    // Get on the wrong kind yields a null pointer rather than a conversion, so an int is not
    // readable as a string.
    EXPECT_EQ(FieldValue(1).Get<std::string>(), nullptr);
}

TEST(LogFieldTest, StringIsGoPercentV) {
    // Floats take exponent form when the decimal exponent is below -4 or at least 6 (123456 stays
    // plain, 1e6 becomes 1e+06; 0.0001 stays, 0.00001 becomes 1e-05), with at least two exponent
    // digits. Map entries come out sorted by key, so arch precedes os.
    const struct {
        FieldValue value;
        std::string_view want;
    } cases[] = {
        {FieldValue(), "<nil>"},
        {true, "true"},
        {false, "false"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        {2.0, "2"},
        {1.5, "1.5"},
        {-0.0, "-0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.0, "123456"},
        {1e6, "1e+06"},
        {123456789.0, "1.23456789e+08"},
        {1e21, "1e+21"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-1.25e-7, "-1.25e-07"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {"two words", "two words"},
        {FieldValue::List{"a", "b", "c"}, "[a b c]"},
        {FieldValue::Map{{"os", "linux"}, {"arch", "amd64"}}, "map[arch:amd64 os:linux]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.String(), c.want);
}

}  // namespace
}  // namespace common::log
