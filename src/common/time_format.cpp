/*
 * Formats UTC times with a fixed number of fraction digits, and parses RFC 3339 through a small
 * Reader that consumes fields left to right and keeps the first failure's reason and offset.
 * ParseRFC3339 checks the syntax first, then each field's range, then whether the clock can hold
 * the result.
 */
#include "common/time_format.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "common/strings.h"

namespace common {

namespace {

using namespace std::chrono;

// "2006-01-02T15:04:05." followed by `digits` fraction digits and "Z".
template <class Fraction>
std::string formatUTC(system_clock::time_point time, int digits) {
    // Flooring to days keeps the time of day non-negative for times before 1970.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<Fraction>(time - day)};
    // The nested {} supplies the fraction's width, so seven digits with a count of 5 print
    // ".0000005".
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:0{}}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), clock.subseconds().count(), digits);
}

// Reads the text's fields left to right; the first mismatch records why.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // A number of exactly `width` digits.
    bool Number(int width, int& value) {
        if (text_.size() - pos_ < static_cast<size_t>(width)) return fail("too short");
        const char* first = text_.data() + pos_;
        const char* last = first + width;
        const auto [end, ec] = std::from_chars(first, last, value);
        // from_chars accepts a leading '-', so signs are rejected separately; the whole width must
        // be digits, so "1a" fails.
        if (ec != std::errc() || end != last || *first == '+' || *first == '-') return fail("expected digits");
        pos_ += static_cast<size_t>(width);
        return true;
    }

    // One of the given characters; gives which one in `found`.
    bool Char(std::string_view accepted, char& found) {
        if (pos_ == text_.size() || accepted.find(text_[pos_]) == std::string_view::npos) {
            // Only the first accepted character is named, so "Tt" reports expected "T".
            return fail(fmt::format("expected {}", Quote(accepted.substr(0, 1))));
        }
        found = text_[pos_++];
        return true;
    }
    bool Char(char expected) {
        char found = 0;
        return Char(std::string_view(&expected, 1), found);
    }

    // An optional "." and fraction digits; the fraction in nanoseconds.
    bool Fraction(nanoseconds& fraction) {
        fraction = nanoseconds::zero();
        if (pos_ == text_.size() || text_[pos_] != '.') return true;
        ++pos_;
        int64_t nanos = 0;
        int digits = 0;
        for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_, ++digits) {
            // Digits past the ninth are read but dropped, and fewer than nine are padded below, so
            // ".5" becomes 500000000 ns.
            if (digits < 9) nanos = nanos * 10 + (text_[pos_] - '0');
        }
        if (digits == 0) return fail("expected fraction digits after \".\"");
        for (int d = digits; d < 9; ++d) nanos *= 10;
        fraction = nanoseconds(nanos);
        return true;
    }

    // Gives true at the end of the text; otherwise it records the failure and gives false.
    bool AtEnd() { return pos_ == text_.size() || fail("extra text at the end"); }

    const std::string& Reason() const { return reason_; }

private:
    bool fail(std::string_view reason) {
        reason_ = fmt::format("{} at offset {}", reason, pos_);
        return false;
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string reason_;
};

}  // namespace

std::string FormatTimeSeven(system_clock::time_point time) {
    return formatUTC<duration<int64_t, std::ratio<1, 10'000'000>>>(time, 7);
}

std::string FormatTimeMillis(system_clock::time_point time) { return formatUTC<milliseconds>(time, 3); }

Result<system_clock::time_point> ParseRFC3339(std::string_view text) {
    const auto failure = [&](std::string_view reason) {
        return Fail(Errorf("parsing time {} as RFC 3339: {}", Quote(text), reason));
    };
    Reader in(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char separator = 0;
    char zone = 0;
    nanoseconds fraction{};
    // The conditions short-circuit, so Reason describes the first field that failed.
    if (!(in.Number(4, y) && in.Char('-') && in.Number(2, mo) && in.Char('-') && in.Number(2, d) &&
          in.Char("Tt", separator) && in.Number(2, h) && in.Char(':') && in.Number(2, mi) && in.Char(':') &&
          in.Number(2, s) && in.Fraction(fraction) && in.Char("Zz+-", zone))) {
        return failure(in.Reason());
    }
    int offsetHours = 0, offsetMinutes = 0;
    if ((zone == '+' || zone == '-') && !(in.Number(2, offsetHours) && in.Char(':') && in.Number(2, offsetMinutes))) {
        return failure(in.Reason());
    }
    if (!in.AtEnd()) return failure(in.Reason());

    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.month().ok()) return failure("month out of range");
    // Once the month is known to be valid, date.ok catches days such as February 30.
    if (!date.ok()) return failure("day out of range");
    if (h > 23) return failure("hour out of range");
    if (mi > 59) return failure("minute out of range");
    // Digits alone cannot be negative, so only upper bounds are checked; a leap second of 60 is
    // rejected.
    if (s > 59) return failure("second out of range");
    if (offsetHours > 23 || offsetMinutes > 59) return failure("time zone offset out of range");

    auto offset = hours(offsetHours) + minutes(offsetMinutes);
    if (zone == '-') offset = -offset;
    // The offset is subtracted: 10:00+02:00 is 08:00 UTC.
    const sys_seconds utc = sys_days{date} + hours(h) + minutes(mi) + seconds(s) - offset;
    // The clock counts nanoseconds in 64 bits: roughly the years 1678 to 2261.
    constexpr sys_seconds kFirst = floor<seconds>(system_clock::time_point::min()) + seconds(1);
    // Each bound is one second inside the clock's ends, so adding the fraction (under a second)
    // and casting to the clock's ticks stays representable.
    constexpr sys_seconds kLast = floor<seconds>(system_clock::time_point::max()) - seconds(1);
    if (utc < kFirst || utc > kLast) return failure("time out of range");
    return time_point_cast<system_clock::duration>(utc) + duration_cast<system_clock::duration>(fraction);
}

}  // namespace common
