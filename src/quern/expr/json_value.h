// Values as JSON text: reading a document into a value, and writing a value
// the way toJson() does.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "common/error.h"
#include "quern/expr/value.h"

namespace boost::json {
class value;
}  // namespace boost::json

namespace quern::expr {

// The document as a value: objects become case-insensitive objects with
// their keys in the document's order (the last of duplicate keys wins, in
// the place of the first), arrays basic arrays, numbers 64-bit floats.
common::Result<Value> ParseJSONValue(std::string_view text);

// A parsed JSON value as a value (as ParseJSONValue reads it).
Value FromJSON(const boost::json::value& json);

struct JSONWriteOptions {
    int Indent = 2;  // blanks per level; 0 writes everything on one line
    // Write NaN and the infinities as the strings "NaN", "Infinity",
    // "-Infinity" instead of failing (JSON has no such numbers).
    bool NonFiniteAsText = false;
    std::size_t MaxSize = std::numeric_limits<std::size_t>::max();  // longer text fails
};

// Object keys in their order, ": " after keys when indented, in strings
// quotes, backslashes and control characters escaped (\n, \u001f) and bytes
// that are not UTF-8 written as \ufffd, numbers as FormatShortestNumber
// writes them.
common::Result<std::string> ToJSONText(const Value& value, const JSONWriteOptions& options = {});

}  // namespace quern::expr
