// Texts with embedded workflow expressions ("${{ ... }}") turned into single
// expressions, and texts escaped so that an expression gives them back.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace exprsyntax {

struct RewrittenExpression {
    std::string Text;
    bool Rewritten = false;  // false: the text had no expression and is unchanged
};

// One expression for a text with embedded expressions: "a ${{ x }} b" gives
// "format('a {0} b', x)", an empty expression in it null; a text that is a
// single expression gives that expression unless forceFormat asks for
// format('{0}', ...) anyway. Fails
// with "unclosed expression." or "unclosed string.".
common::Result<RewrittenExpression> rewriteSubExpression(std::string_view text, bool forceFormat);

// An expression that evaluates to text when text holds "${{" or "}}"
// ("${{ 'text' }}" with quotes doubled); text itself otherwise.
std::string escapeExpression(std::string_view text);

// text with every "{" and "}" doubled, for the format string of format().
std::string escapeFormatString(std::string_view text);

}  // namespace exprsyntax
