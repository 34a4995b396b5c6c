/*
 * Tests rewriteSubExpression, which turns text with embedded ${{ }} expressions into a single
 * expression. It also tests escapeExpression, which wraps text that would be read as an expression
 * in a quoted string literal, and escapeFormatString, which doubles braces. Rewrite cases compare
 * the resulting text and whether a rewrite happened; failing inputs compare the error message.
 */
#include <gtest/gtest.h>

#include "exprsyntax/expression_rewrite.h"

namespace exprsyntax {
namespace {

TEST(RewriteSubExpression, TurnsEmbeddedExpressionsIntoOne) {
    struct Case {
        std::string input;
        bool forceFormat;
        std::string output;
        bool rewritten;
    };
    const Case cases[] = {
        {"a ${{ x }} b", false, "format('a {0} b', x)", true},
        {"${{ x }}", false, "x", true},
        {"${{ x }}", true, "format('{0}', x)", true},
        {"${{ a }}${{ b }}", false, "format('{0}{1}', a, b)", true},
        {"{a} ${{ 'b}}' }}", false, "format('{{a}} {0}', 'b}}')", true},
        {"plain text", false, "plain text", false},
        {"${{ 'a}}b' }}", false, "'a}}b'", true},
        {"it's ${{ x }}", false, "format('it''s {0}', x)", true},
        {"${{ 'it''s }}' }} end", false, "format('{0} end', 'it''s }}')", true},
        {"${{\n  github.sha\n}}", false, "github.sha", true},
        {" ${{ x }}", false, "format(' {0}', x)", true},
        {"a ${{ }} b", false, "format('a {0} b', null)", true},
        {"${{ }}", true, "format('{0}', null)", true},
        {"${{ abc", false, "${{ abc", false},
        {"abc }}", false, "abc }}", false},
    };
    for (const auto& c : cases) {
        auto result = rewriteSubExpression(c.input, c.forceFormat);
        ASSERT_TRUE(result) << c.input << ": " << result.error().Message();
        EXPECT_EQ(result->Text, c.output) << c.input;
        EXPECT_EQ(result->Rewritten, c.rewritten) << c.input;
    }
}

TEST(RewriteSubExpression, UnclosedExpressionsAndStringsFail) {
    const std::pair<std::string, std::string> cases[] = {
        {"${{ 'abc }}", "unclosed string."},       {"${{ 'a'' }}", "unclosed string."},
        {"}} ${{ abc", "unclosed expression."},    {"${{ a }} ${{ b", "unclosed expression."},
        {"x }} ${{ 'a' ", "unclosed expression."},
    };
    for (const auto& [input, message] : cases) {
        auto result = rewriteSubExpression(input, false);
        ASSERT_FALSE(result) << input << " gave " << result->Text;
        EXPECT_EQ(result.error().Message(), message) << input;
    }
}

TEST(EscapeExpression, WrapsTextsThatLookLikeExpressions) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"it's fine", "it's fine"},
        {"${{ x }}", "${{ '${{ x }}' }}"},
        {"it's ${{", "${{ 'it''s ${{' }}"},
        {"a }} b", "${{ 'a }} b' }}"},
        {"", ""},
    };
    for (const auto& [input, output] : cases) EXPECT_EQ(escapeExpression(input), output) << input;
}

TEST(EscapeExpression, RewritingTheEscapedTextGivesAQuotedString) {
    auto rewritten = rewriteSubExpression(escapeExpression("don't ${{ eval }}"), false);
    ASSERT_TRUE(rewritten);
    // Escaping and then rewriting gives back the original text as one quoted string, with its
    // quote doubled.
    EXPECT_EQ(rewritten->Text, "'don''t ${{ eval }}'");
}

TEST(EscapeFormatString, DoublesBraces) {
    // Every brace is doubled, whether or not it is part of a pair.
    EXPECT_EQ(escapeFormatString("{a} }{ {{"), "{{a}} }}{{ {{{{");
    EXPECT_EQ(escapeFormatString("none"), "none");
}

}  // namespace
}  // namespace exprsyntax
