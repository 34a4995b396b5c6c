/*
 * Tests the tokenizer and the parse errors its tokens cause. One table lexes each text and prints
 * every token as its kind and raw slice. Other tests read token positions, decoded string literals
 * and numeric values, and check the parser's message for rejected tokens. What a word becomes
 * depends on the token before it: the same text may be a property name, a named value or
 * Unexpected.
 */
#include "quern/expr/lexer.h"

#include <cmath>

#include <gtest/gtest.h>

#include "quern/expr/parser.h"

namespace quern::expr {
namespace {

// The array is indexed by the enumerator's integer value, so its order must follow the TokenKind
// declaration, and any new or reordered kind needs this list changed to match.
std::string kindName(TokenKind kind) {
    static const char* const names[] = {
        "StartGroup",   "StartIndex", "EndGroup",   "EndIndex",        "Separator",     "Dereference",
        "Wildcard",     "Operator",   "Number",     "String",          "Boolean",       "Null",
        "PropertyName", "Function",   "NamedValue", "StartParameters", "EndParameters", "Unexpected",
    };
    return names[static_cast<int>(kind)];
}

// Every token as "Kind:raw", separated by blanks.
std::string lex(std::string_view text) {
    Lexer lexer(text);
    std::string out;
    // Next yields nothing at the end of the text, which ends the loop. Unexpected tokens are still
    // returned, so they appear in the output.
    while (auto token = lexer.Next()) {
        if (!out.empty()) out += ' ';
        out += kindName(token->Kind) + ":" + std::string(token->Raw);
    }
    return out;
}

// After a dot, 'true' and 'null' are property names. A name directly followed by '(' is a
// Function, but with a blank between them it is a NamedValue followed by Unexpected. NaN and
// Infinity are numbers only when spelled exactly so, and True is a name. Names may contain '-',
// '_', non-ASCII bytes and an apostrophe. A sign joins the number that follows an operator.
TEST(LexerTest, TokenKinds) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"github.event_name == 'push'",
         "NamedValue:github Dereference:. PropertyName:event_name Operator:== String:'push'"},
        {"a.true.null", "NamedValue:a Dereference:. PropertyName:true Dereference:. PropertyName:null"},
        {"f((a), x)",
         "Function:f StartParameters:( StartGroup:( NamedValue:a EndGroup:) Separator:, NamedValue:x "
         "EndParameters:)"},
        {"a[*].b", "NamedValue:a StartIndex:[ Wildcard:* EndIndex:] Dereference:. PropertyName:b"},
        {"a.*", "NamedValue:a Dereference:. Wildcard:*"},
        {"x && !!y || a<=b",
         "NamedValue:x Operator:&& Operator:! Operator:! NamedValue:y Operator:|| NamedValue:a "
         "Operator:<= NamedValue:b"},
        {"a<b>c!=d", "NamedValue:a Operator:< NamedValue:b Operator:> NamedValue:c Operator:!= NamedValue:d"},
        {"NaN == Infinity || nan", "Number:NaN Operator:== Number:Infinity Operator:|| NamedValue:nan"},
        {"true && false || null != True",
         "Boolean:true Operator:&& Boolean:false Operator:|| Null:null Operator:!= NamedValue:True"},
        {".5 < -1 == +1 != 0x1F > 1e3 < -Infinity",
         "Number:.5 Operator:< Number:-1 Operator:== Number:+1 Operator:!= Number:0x1F Operator:> Number:1e3 "
         "Operator:< Number:-Infinity"},
        {"(.5)", "StartGroup:( Number:.5 EndGroup:)"},
        {"a-b_c1 == caf\xC3\xA9 || x'y",
         "NamedValue:a-b_c1 Operator:== NamedValue:caf\xC3\xA9 Operator:|| NamedValue:x'y"},
        {"\ta\x85==\xA0"
         "b\r\n",
         "NamedValue:a Operator:== NamedValue:b"},  // Latin-1 spaces count
        {"'it''s' == 'a\\b'", "String:'it''s' Operator:== String:'a\\b'"},
        // A token that may not follow is Unexpected and leaves the state as
        // it was; a lone "=" is Unexpected by itself and becomes the last token.
        {"a b", "NamedValue:a Unexpected:b"},
        {"a = b", "NamedValue:a Unexpected:= Unexpected:b"},
        {"f (x)", "NamedValue:f Unexpected:( Unexpected:x EndGroup:)"},
        {"a.0", "NamedValue:a Dereference:. Unexpected:0"},
        // A number that does not read as one is Unexpected.
        {"1.2.3 1abc .github/x", "Unexpected:1.2.3 Unexpected:1abc Unexpected:.github/x"},
        {"'abc", "Unexpected:'abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.want) << c.text;
}

TEST(LexerTest, TokenValuesAndPositions) {
    Lexer lexer("ab == 'it''s' && 0x10");
    std::vector<Token> tokens;
    while (auto token = lexer.Next()) tokens.push_back(std::move(*token));
    ASSERT_EQ(tokens.size(), 5u);
    // Index is the offset just past the token: "ab" ends at 2, "==" at 5 and the string literal at
    // 13.
    EXPECT_EQ(tokens[0].Index, 2u);
    EXPECT_EQ(tokens[1].Index, 5u);
    EXPECT_EQ(tokens[2].Index, 13u);
    EXPECT_EQ(tokens[2].Raw, "'it''s'");
    // StringLiteralText strips the outer quotes and turns each doubled quote into one, so ''''
    // gives a single quote.
    EXPECT_EQ(StringLiteralText(tokens[2].Raw), "it's");
    EXPECT_EQ(StringLiteralText("''''"), "'");
    EXPECT_EQ(StringLiteralText("''"), "");
    // The hex literal 0x10 is already read as its value, 16, by the lexer.
    EXPECT_EQ(tokens[4].Number, 16);

    // An exponent too large for a double still lexes as a Number, with the value infinity, rather
    // than as Unexpected.
    Lexer large("1e400");
    auto token = large.Next();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->Number, INFINITY);  // beyond the range of floats
}

// Parse fails at the first Unexpected or misplaced token, and the message gives the offset just
// past that token: "a b" reports 3. A single & or | is not an operator, '-' separated by a blank
// from a name stands alone, and -NaN is not a number.
TEST(LexerTest, RejectedTokensFailTheParse) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"a b", "unexpected token b at position 3"},     {"'abc", "unexpected token 'abc at position 4"},
        {"a = b", "unexpected token = at position 3"},   {"a & b", "unexpected token & at position 3"},
        {"a | b", "unexpected token | at position 3"},   {"a.0", "unexpected token 0 at position 3"},
        {"a..b", "unexpected token . at position 3"},    {"f (x)", "unexpected token ( at position 3"},
        {"a - b", "unexpected token - at position 3"},   {")", "unexpected token ) at position 1"},
        {"*", "unexpected token * at position 1"},       {"== a", "unexpected token == at position 2"},
        {"[0]", "unexpected token [ at position 1"},     {"'a'.b", "unexpected token . at position 4"},
        {"f(,)", "unexpected token , at position 3"},    {".github/x", "unexpected token .github/x at position 9"},
        {"..x", "unexpected token ..x at position 3"},   {"1abc", "unexpected token 1abc at position 4"},
        {"-NaN", "unexpected token -NaN at position 4"},
    };
    for (const auto& c : cases) {
        auto tree = Parse(c.text);
        ASSERT_FALSE(tree) << c.text;
        EXPECT_EQ(tree.error().Message(), c.want) << c.text;
    }
}

}  // namespace
}  // namespace quern::expr
