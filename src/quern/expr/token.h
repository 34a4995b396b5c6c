// The tokens of the expression language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quern::expr {

enum class TokenKind : std::uint8_t {
    StartGroup,       // "(" that does not follow a function name
    StartIndex,       // "["
    EndGroup,         // ")" closing a group
    EndIndex,         // "]"
    Separator,        // ","
    Dereference,      // "." of a property access
    Wildcard,         // "*"
    Operator,         // ! == != < <= > >= && ||
    Number,           // number literal, NaN, Infinity
    String,           // single-quoted string literal
    Boolean,          // true, false
    Null,             // null
    PropertyName,     // a word right after "."
    Function,         // a word directly followed by "("
    NamedValue,       // any other word: a context name
    StartParameters,  // "(" right after a function name
    EndParameters,    // ")" closing a parameter list
    Unexpected,       // anything the lexer rejects
};

struct Token {
    TokenKind Kind = TokenKind::Unexpected;
    // The source text (a view into the lexed text); for a string literal with
    // its quotes (StringLiteralText gives its text).
    std::string_view Raw;
    double Number = 0;  // the value of a Number token
    // The byte offset just past the token.
    std::size_t Index = 0;
};

}  // namespace quern::expr
