#include "quern/expr/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "common/strings.h"

namespace quern::expr {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x..." or "0o..." as an integer that fits 32 signed bits.
std::optional<double> parsePrefixedInteger(std::string_view text) {
    int base = text[1] == 'x' ? 16 : 8;
    std::int64_t value = 0;
    for (char c : text.substr(2)) {
        int digit = digitValue(c);
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    return static_cast<double>(value);
}

// The shape of a float literal without its sign: mantissa digits with an
// optional point, and an exponent (decimal "e" or, for hex, binary "p").
struct FloatShape {
    std::size_t intDigits = 0;
    std::string_view digits;  // integer and fraction digits, point removed
    std::int64_t exponent = 0;
};

// Checks text against digits [. digits] (at least one digit), then an
// exponent marker with optional sign and digits, mandatory when required.
std::optional<FloatShape> readShape(std::string_view text, int base, char marker, bool exponentRequired,
                                    std::string& digits) {
    FloatShape shape;
    std::size_t i = 0;
    auto isDigit = [&](char c) { return digitValue(c) >= 0 && digitValue(c) < base; };
    while (i < text.size() && isDigit(text[i])) digits += text[i++];
    shape.intDigits = digits.size();
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) digits += text[i++];
    }
    if (digits.empty()) return std::nullopt;
    if (i < text.size() && (text[i] == marker || text[i] == marker - 'a' + 'A')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (shape.exponent < 1'000'000) shape.exponent = shape.exponent * 10 + (text[i] - '0');
        }
        if (negative) shape.exponent = -shape.exponent;
    } else if (exponentRequired) {
        return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    shape.digits = digits;
    return shape;
}

// A float whose text is well formed but beyond the range of doubles: too
// large is no float at all (the token keeps its text), too small is zero.
std::optional<double> outOfRange(const FloatShape& shape, int digitBits) {
    auto first = shape.digits.find_first_not_of('0');
    auto leading = static_cast<std::int64_t>(shape.intDigits) - static_cast<std::int64_t>(first);
    std::int64_t magnitude = digitBits == 4 ? shape.exponent + 4 * leading : shape.exponent + leading;
    if (magnitude > 0) return std::nullopt;
    return 0.0;
}

std::optional<double> parseUnsignedFloat(std::string_view text) {
    if (common::EqualFold(text, "inf") || common::EqualFold(text, "infinity")) {
        return std::numeric_limits<double>::infinity();
    }
    bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) text.remove_prefix(2);
    std::string digits;
    auto shape = hex ? readShape(text, 16, 'p', true, digits) : readShape(text, 10, 'e', false, digits);
    if (!shape) return std::nullopt;
    double value = 0;
    auto format = hex ? std::chars_format::hex : std::chars_format::general;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (ec == std::errc::result_out_of_range) return outOfRange(*shape, hex ? 4 : 0);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseFloat(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (common::EqualFold(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
    bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    auto value = parseUnsignedFloat(text);
    if (value && negative) *value = -*value;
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

std::string layout(const Decimal& d, bool exponentForm, int exponentDigits) {
    std::string out = d.negative ? "-" : "";
    if (exponentForm) {
        out += d.digits[0];
        if (d.digits.size() > 1) out += "." + d.digits.substr(1);
        out += fmt::format("e{}{:0{}}", d.exponent < 0 ? '-' : '+', std::abs(d.exponent), exponentDigits);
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

std::optional<std::string> nonFiniteText(double number) {
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
    return std::nullopt;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
        if (auto value = parsePrefixedInteger(text)) return value;
    }
    return parseFloat(text);
}

std::string FormatNumber(double number) {
    if (auto text = nonFiniteText(number)) return *text;
    return fmt::format("{:.15g}", number);
}

std::string FormatShortestNumber(double number) {
    if (auto text = nonFiniteText(number)) return *text;
    auto decimal = shortestDecimal(number);
    return layout(decimal, decimal.exponent < -4 || decimal.exponent >= 21, 2);
}

std::string FormatJsonNumber(double number) {
    auto magnitude = std::abs(number);
    bool exponentForm = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    return layout(shortestDecimal(number), exponentForm, 1);
}

}  // namespace quern::expr
