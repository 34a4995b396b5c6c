// The parser of the expression language. The common forms go through the
// quick parser (quick_parser.h); the rest, and every error, through an
// operator-precedence (shunting-yard) parser over the lexer's tokens, whose
// outcome defines the language.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "quern/expr/tree.h"

namespace quern::expr {

// The deepest tree Parse builds; deeper expressions fail, so that walking a
// tree never exhausts the stack.
inline constexpr std::size_t kMaxExpressionDepth = 1000;

// The tree of one expression (the text between "${{" and "}}"; a text of
// blanks only is null), or the first error: "unexpected token %s at position
// %d", "mismatched parentheses" (also for brackets left open), "insufficient
// operands", "expected function token", "invalid expression".
common::Result<Tree> Parse(std::string_view expression);

// Parse by the operator-precedence parser alone: the reference the quick
// parser is held to.
common::Result<Tree> ParseAllForms(std::string_view expression);

}  // namespace quern::expr
