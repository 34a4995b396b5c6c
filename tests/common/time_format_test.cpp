/*
 * Checks the RFC 3339 helpers: formatting a time in UTC with seven or three fraction digits, and
 * parsing with time zone offsets and error messages that name where the text went wrong.
 */
#include "common/time_format.h"

#include <gtest/gtest.h>

namespace common {
namespace {

using namespace std::chrono;

constexpr sys_days kDay = 2006y / 1 / 2;
// The 123456789 ns give fraction digits to cut at both widths.
constexpr auto kTime = kDay + 15h + 4min + 5s + 123456789ns;

TEST(TimeFormatTest, FormatsFixedFractionDigitsInUTC) {
    // Fractions are cut, never rounded: 999999999 ns shows as .9999999 and .999, and a time before
    // 1970 still shows a positive fraction, .5 for 23:59:59.5.
    const struct {
        system_clock::time_point time;
        std::string_view seven, millis;
    } cases[] = {
        {kTime, "2006-01-02T15:04:05.1234567Z", "2006-01-02T15:04:05.123Z"},
        {kDay, "2006-01-02T00:00:00.0000000Z", "2006-01-02T00:00:00.000Z"},
        {kDay + 999999999ns, "2006-01-02T00:00:00.9999999Z", "2006-01-02T00:00:00.999Z"},  // truncated
        {system_clock::time_point{}, "1970-01-01T00:00:00.0000000Z", "1970-01-01T00:00:00.000Z"},
        {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.5000000Z",
         "1969-12-31T23:59:59.500Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTimeSeven(c.time), c.seven);
        EXPECT_EQ(FormatTimeMillis(c.time), c.millis);
    }
}

TEST(TimeFormatTest, ParsesRFC3339) {
    // Offsets are subtracted to reach UTC: 15:04:05+07:00 is 08:04:05Z, 01:04:05.25-02:30 is
    // 03:34:05.25Z, and 00:30+01:00 falls on the day before at 23:30. T and Z may also be
    // lowercase.
    const struct {
        std::string_view text;
        system_clock::time_point want;
    } cases[] = {
        {"2006-01-02T15:04:05Z", kDay + 15h + 4min + 5s},
        {"2006-01-02T15:04:05.123456789Z", kTime},
        {"2006-01-02T15:04:05.1234567891234Z", kTime},  // beyond nanoseconds: dropped
        {"2006-01-02T15:04:05.5Z", kDay + 15h + 4min + 5s + 500ms},
        {"2006-01-02t15:04:05z", kDay + 15h + 4min + 5s},
        {"2006-01-02T15:04:05+07:00", kDay + 8h + 4min + 5s},
        {"2006-01-02T01:04:05.25-02:30", kDay + 3h + 34min + 5s + 250ms},
        {"2006-01-02T00:30:00+01:00", sys_days{2006y / 1 / 1} + 23h + 30min},
        {"2004-02-29T00:00:00Z", sys_days{2004y / 2 / 29}},
        {"1970-01-01T00:00:00Z", system_clock::time_point{}},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseRFC3339(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Message();
        EXPECT_EQ(*parsed, c.want) << c.text;
    }
    // Seven digits keep 1234567 of the 123456789 ns, so the round trip loses 89 ns.
    EXPECT_EQ(ParseRFC3339(FormatTimeSeven(kTime)), kTime - 89ns);
}

TEST(TimeFormatTest, RejectsMalformedTimes) {
    // Offsets in the messages count bytes from the start: the date alone is 10 bytes, so T is
    // wanted at 10; in +0700 the sign and hours take bytes 19 to 21, so the colon is wanted at 22.
    const struct {
        std::string_view text, reason;
    } cases[] = {
        {"", "too short at offset 0"},
        {"2006-01-02", "expected \"T\" at offset 10"},
        {"2006-01-02 15:04:05Z", "expected \"T\" at offset 10"},
        {"2006-01-02T15:04:05", "expected \"Z\" at offset 19"},
        {"2006-01-02T15:04:05.Z", "expected fraction digits"},
        {"2006-1-02T15:04:05Z", "expected digits at offset 5"},
        {"2006-01-02T15:04:05+0700", "expected \":\" at offset 22"},
        {"2006-01-02T15:04:05Z extra", "extra text at the end at offset 20"},
        {"-006-01-02T15:04:05Z", "expected digits at offset 0"},
        {"2006-02-30T15:04:05Z", "day out of range"},
        {"2006-13-02T15:04:05Z", "month out of range"},
        {"2006-01-02T24:00:00Z", "hour out of range"},
        {"2006-01-02T15:60:05Z", "minute out of range"},
        {"2006-01-02T15:04:60Z", "second out of range"},
        {"2006-01-02T15:04:05+24:00", "time zone offset out of range"},
        {"0001-01-01T00:00:00Z", "time out of range"},
        {"9999-12-31T23:59:59Z", "time out of range"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseRFC3339(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_TRUE(parsed.error().Contains(c.reason)) << c.text << ": " << parsed.error().Message();
        // Every message also names the format being parsed.
        EXPECT_TRUE(parsed.error().Contains("as RFC 3339")) << parsed.error().Message();
    }
}

}  // namespace
}  // namespace common
