// The classes of bytes that end the tokens of the expression language, for
// the lexer and the quick parser. Bytes, not code points: UTF-8 text needs no
// decoding to find where a token ends.
#pragma once

#include <string_view>

namespace quern::expr {

// Whitespace: the Unicode spaces among the Latin-1 code points.
constexpr bool IsExpressionSpace(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 || c == 0xA0;
}

// A table of the bytes that are whitespace or in set.
struct ByteSet {
    bool has[256] = {};
    constexpr explicit ByteSet(std::string_view set) {
        for (unsigned c = 0; c < 256; ++c) has[c] = IsExpressionSpace(static_cast<unsigned char>(c));
        for (char c : set) has[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
};

// The bytes that end a number and a word (a name or a keyword).
inline constexpr ByteSet kEndsNumber("!&(),<=>[]|");
inline constexpr ByteSet kEndsWord("()[],.!<>=&|*");

}  // namespace quern::expr
