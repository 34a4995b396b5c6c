// A recursive-descent parser for the common forms of expressions, working on
// the bytes of the text without tokens or operator stacks. It takes names,
// property chains, indexes, literals, calls, groups, "!" and the binary
// operators; for anything else (an error, a wildcard outside "[*]" and ".*",
// an empty text, nesting deeper than a few dozen levels) it gives up, and the
// operator-precedence parser, which words every error, decides.
#pragma once

#include <optional>
#include <string_view>

#include "quern/expr/tree.h"

namespace quern::expr {

// The tree of expression, the same (node for node) as ParseAllForms builds,
// or nothing when the expression is not in a form this parser takes.
std::optional<Tree> ParseCommonForms(std::string_view expression);

}  // namespace quern::expr
