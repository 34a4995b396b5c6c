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

// The document as a value: objects become case-insensitive objects (the
// last of duplicate keys wins), arrays basic arrays, numbers 64-bit floats.
common::Result<Value> ParseJSONValue(std::string_view text);

// A parsed JSON value as a value (as ParseJSONValue reads it).
Value FromJSON(const boost::json::value& json);

struct JSONWriteOptions {
    int Indent = 2;  // blanks per level; 0 writes everything on one line
    // Write NaN and the infinities as the strings "NaN", "+Inf", "-Inf"
    // instead of failing (JSON has no such numbers).
    bool NonFiniteAsText = false;
    std::size_t MaxSize = std::numeric_limits<std::size_t>::max();  // longer text fails
};

// Object keys sorted, ": " after keys when indented, "<", ">", "&" and the
// line and paragraph separators escaped as \uXXXX, bytes that are not UTF-8
// as \ufffd, numbers in shortest form.
common::Result<std::string> ToJSONText(const Value& value, const JSONWriteOptions& options = {});

}  // namespace quern::expr
