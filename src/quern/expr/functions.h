// The built-in functions of the expression language.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "quern/expr/evaluator.h"
#include "quern/expr/format.h"

namespace quern::expr {

// contains, startsWith, endsWith, format, join, toJson, fromJson and case,
// under their lower-case names, each with the argument counts it takes.
FunctionTable BuiltinFunctions();

}  // namespace quern::expr
