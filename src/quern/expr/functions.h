// The built-in functions of the expression language and the placeholder
// formatter of format().
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "quern/expr/evaluator.h"

namespace quern::expr {

// contains, startsWith, endsWith, format, join, toJson, fromJson and case,
// under their lower-case names, each with the argument counts it takes.
FunctionTable BuiltinFunctions();

// The string value of format with "{N}" and "{N:spec}" (the spec is
// ignored) replaced by args[N]; "{{" and "}}" stand for single braces.
// Errors: "invalid format string: %s" and "argument index %d out of range";
// a result longer than maxSize fails too.
common::Result<Value> Format(std::string_view format, std::span<const std::string_view> args,
                             std::size_t maxSize = std::numeric_limits<std::size_t>::max());

}  // namespace quern::expr
