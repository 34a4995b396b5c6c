#include "quern/expr/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "common/utf8.h"

namespace quern::expr {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The blanks and line breaks that may surround a number: the Unicode space
// separators, tab, vertical tab, form feed, the byte order mark, and the
// line terminators.
bool isNumberSpace(std::uint32_t code) {
    switch (code) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF: return true;
    default: return code >= 0x2000 && code <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto rune = common::DecodeUtf8(text, i);
        if (!isNumberSpace(rune.code)) {
            if (begin == text.size()) begin = i;
            end = i + rune.length;
        }
        i += rune.length;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Digits of base 16, 8 or 2, correctly rounded to a float (an infinity
// beyond its range).
std::optional<double> parseRadixDigits(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    int bitsPerDigit = base == 16 ? 4 : base == 8 ? 3 : 1;
    std::string bits;
    for (char c : digits) {
        int digit = digitValue(c);
        if (digit < 0 || digit >= base) return std::nullopt;
        for (int bit = bitsPerDigit - 1; bit >= 0; --bit) bits += (digit >> bit) & 1 ? '1' : '0';
    }
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    std::string hex;
    for (std::size_t i = 0; i < bits.size(); i += 4) {
        int nibble = 0;
        for (std::size_t k = i; k < i + 4; ++k) nibble = nibble * 2 + (bits[k] == '1' ? 1 : 0);
        hex += "0123456789abcdef"[nibble];
    }
    double value = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, std::chars_format::hex);
    if (ec == std::errc::result_out_of_range) return kInfinity;
    if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
    return value;
}

// Whether text is digits [. digits] with at least one digit, then an
// optional exponent: "e" or "E", an optional sign, digits. The decimal
// exponent of the leading digit goes to magnitude (for a zero value, a
// value far below any float).
bool isDecimal(std::string_view text, std::int64_t& magnitude) {
    std::size_t i = 0;
    std::int64_t leading = 0;  // decimal exponent of the first non-zero digit, from the point
    bool any = false;
    bool nonZero = false;
    std::int64_t position = 0;  // digits before the point so far
    auto isDigit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    for (; isDigit(i); ++i, ++position) {
        any = true;
        if (!nonZero && text[i] != '0') {
            nonZero = true;
            leading = position;
        }
    }
    std::int64_t integerDigits = position;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (std::int64_t fraction = 1; isDigit(i); ++i, ++fraction) {
            any = true;
            if (!nonZero && text[i] != '0') {
                nonZero = true;
                leading = integerDigits + fraction - 1;
            }
        }
    }
    if (!any) return false;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (!isDigit(i)) return false;
        for (; isDigit(i); ++i) {
            if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    if (i != text.size()) return false;
    magnitude = nonZero ? integerDigits - leading - 1 + exponent : std::numeric_limits<std::int32_t>::min();
    return true;
}

std::optional<double> parseDecimal(std::string_view text) {
    std::int64_t magnitude = 0;
    if (!isDecimal(text, magnitude)) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) return magnitude > 0 ? kInfinity : 0.0;
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The shortest round-trip digits of a finite number and its decimal
// exponent: 123.5 gives "1235" and 2.
struct Decimal {
    bool negative;
    std::string digits;
    int exponent;
};

Decimal shortestDecimal(double number) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    Decimal decimal{text[0] == '-', {}, 0};
    if (decimal.negative) text.remove_prefix(1);
    auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') decimal.digits += c;
    }
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), decimal.exponent);
    return decimal;
}

std::string layout(const Decimal& d, bool exponentForm) {
    std::string out = d.negative ? "-" : "";
    if (exponentForm) {
        out += d.digits[0];
        if (d.digits.size() > 1) out += "." + d.digits.substr(1);
        out += fmt::format("e{}{}", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
    } else if (d.exponent < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
    } else if (d.digits.size() <= static_cast<std::size_t>(d.exponent) + 1) {
        out += d.digits + std::string(static_cast<std::size_t>(d.exponent) + 1 - d.digits.size(), '0');
    } else {
        auto point = static_cast<std::size_t>(d.exponent) + 1;
        out += d.digits.substr(0, point) + "." + d.digits.substr(point);
    }
    return out;
}

// Adds one unit in the last place of a decimal text of digits and one point.
void incrementDecimal(std::string& text) {
    for (auto i = text.size(); i-- > 0;) {
        if (text[i] == '.') continue;
        if (text[i] != '9') {
            ++text[i];
            return;
        }
        text[i] = '0';
    }
    text.insert(0, 1, '1');
}

// A non-negative finite number below 1e21 rounded to 15 decimals, halves
// away from zero.
double roundFifteenDecimals(double number) {
    char buffer[64];
    // An exact half at the 16th decimal is a multiple of 2^-16 with an odd
    // multiplier: its 16 decimals are exact, the last one a 5.
    double scaled = number * 65536;
    bool half = number < 8 && scaled == std::floor(scaled) && std::fmod(scaled, 2) == 1;
    auto end = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, half ? 16 : 15).ptr;
    std::string text(buffer, end);
    if (half) {
        text.pop_back();
        incrementDecimal(text);
    }
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
    text = trimSpace(text);
    if (text.empty()) return 0.0;
    if (text.size() > 2 && text[0] == '0') {
        switch (text[1]) {
        case 'x':
        case 'X': return parseRadixDigits(text.substr(2), 16);
        case 'o':
        case 'O': return parseRadixDigits(text.substr(2), 8);
        case 'b':
        case 'B': return parseRadixDigits(text.substr(2), 2);
        default: break;
        }
    }
    bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    auto value = text == "Infinity" ? std::optional<double>(kInfinity) : parseDecimal(text);
    if (value && negative) *value = -*value;
    return value;
}

std::string FormatNumber(double number) {
    if (!std::isfinite(number) || std::abs(number) >= 1e21) return FormatShortestNumber(number);
    double rounded = roundFifteenDecimals(std::abs(number));
    return FormatShortestNumber(number < 0 ? -rounded : rounded);
}

std::string FormatShortestNumber(double number) {
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
    if (number == 0) return "0";
    auto magnitude = std::abs(number);
    return layout(shortestDecimal(number), magnitude < 1e-6 || magnitude >= 1e21);
}

}  // namespace quern::expr
