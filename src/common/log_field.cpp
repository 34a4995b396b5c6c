#include "common/log_field.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/strings.h"

namespace common::log {

namespace {

// Go's "%v" of a float64: the shortest text that reads back as the same
// number, in exponent form when the decimal exponent is below -4 or at
// least 6 ("1e+06", "1.5e-05"), otherwise plain ("123456", "0.001", "2").
std::string formatFloat(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    const auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(scientific.ptr - buffer));
    const size_t e = text.find('e');  // "e+06", "e-05"
    int exponent = 0;
    std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
    if (text[e + 1] == '-') exponent = -exponent;
    if (exponent < -4 || exponent >= 6) return std::string(text);
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, fixed.ptr);
}

}  // namespace

std::string FieldValue::String() const {
    struct Render {
        std::string operator()(std::monostate) const { return "<nil>"; }
        std::string operator()(bool value) const { return value ? "true" : "false"; }
        std::string operator()(int64_t value) const { return fmt::format("{}", value); }
        std::string operator()(uint64_t value) const { return fmt::format("{}", value); }
        std::string operator()(double value) const { return formatFloat(value); }
        std::string operator()(const std::string& value) const { return value; }
        std::string operator()(const List& value) const { return FormatList(value); }
        std::string operator()(const Map& value) const { return FormatMap(value); }
    };
    return std::visit(Render{}, value_);
}

}  // namespace common::log
