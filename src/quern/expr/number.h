// Number text of the expression language: reading numbers from text and
// writing them, as the language's strings and JSON do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quern::expr {

// The number a text stands for, or nothing when it stands for none (NaN).
// Blanks and line breaks around it are ignored, and a text of nothing else
// is 0. Then: an integer in hexadecimal ("0x1F"), octal ("0o17") or binary
// ("0b101") without a sign; or an optionally signed "Infinity", or decimal
// digits with an optional point and exponent ("-1.2E+2", ".5", "5.").
// Decimals beyond the float range are infinities.
std::optional<double> ParseNumber(std::string_view text);

// A number as the language's text: "NaN", "Infinity", "-Infinity", "0" for
// both zeros, otherwise rounded to 15 decimals and written as
// FormatShortestNumber does ("0.30000000000000004" is "0.3").
std::string FormatNumber(double number);

// The shortest text that reads back as the same number ("0" for both
// zeros), in exponent form only below 1e-6 or from 1e21 up ("1e-7",
// "1.5e+21"); "NaN", "Infinity", "-Infinity" for the others. Numbers in
// JSON text.
std::string FormatShortestNumber(double number);

}  // namespace quern::expr
