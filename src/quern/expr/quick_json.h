// A one-pass reader of the common JSON documents straight into values, for
// fromJSON: no intermediate document, no parser state to set up.
#pragma once

#include <optional>
#include <string_view>

#include "quern/expr/value.h"

namespace quern::expr {

// The value of text when it is a valid document made only of the common
// forms: objects, arrays, true, false, null, strings of printable ASCII with
// the escapes \" \\ \/ \b \f \n \r \t and \uXXXX outside the surrogates,
// integers of up to 18 digits, and decimals of up to 15 digits without an
// exponent, nested at most 64 deep, with blanks (space, tab, line feed,
// carriage return) between tokens. nullopt for anything else, valid or not:
// ParseJSONValue then reads text with the full parser, which words every
// error. What this reader takes, it reads exactly as ParseJSONValue reads
// it (numbers to the same bits, the last of duplicate keys in the place of
// the first).
std::optional<Value> ReadCommonJSON(std::string_view text);

}  // namespace quern::expr
