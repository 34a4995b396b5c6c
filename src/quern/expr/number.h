// Number text of the expression language: reading number literals and
// writing numbers in the three forms the language uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quern::expr {

// The value of a number literal, or nothing when the text is no number.
// "0x" and "0o" texts are first read as integers that fit 32 signed bits;
// otherwise the text is a decimal or hexadecimal ("0x1p4") float with an
// optional sign, or inf, infinity (optionally signed) or nan in any case.
// Blanks are not skipped. A value beyond the float range is an infinity.
std::optional<double> ParseNumber(std::string_view text);

// "%.15g", with "NaN", "+Inf" and "-Inf": the text form of a number value.
std::string FormatNumber(double number);

// The shortest text that reads back as the same number, in exponent form
// only below 1e-4 or from 1e21 up: numbers inside debug texts.
std::string FormatShortestNumber(double number);

// The shortest text that reads back as the same number, in exponent form
// (without leading exponent zeros) below 1e-6 or from 1e21 up: numbers in
// JSON. The number must be finite.
std::string FormatJsonNumber(double number);

}  // namespace quern::expr
