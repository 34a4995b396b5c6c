/*
 * Checks the expression parser through its printed form: each case parses text with Parse and
 * compares the tree's String() rendering, or the error message, with an expected string. The
 * rendering wraps every binary and unary node in parentheses, so the expected strings spell out
 * precedence and associativity. Other tests cover the error messages for unbalanced brackets and
 * missing operands, and the limit on nesting depth. They also check the pre-order walk of
 * VisitNode and the node classes and fields that an indexed call produces.
 */
#include "quern/expr/parser.h"

#include <gtest/gtest.h>

namespace quern::expr {
namespace {

// Folds a parse outcome into one comparable string. Success gives the tree's String(); failure
// gives the error message after "error: ". Success and failure cases can then share one assertion.
std::string parsed(std::string_view text) {
    auto tree = Parse(text);
    return tree ? (*tree)->String() : "error: " + tree.error().Message();
}

// In the rendering, member access prints as "(a . b)" and indexing as "(a [ i)" with no closing
// bracket. String literals lose their quotes, and numbers are normalized (0x1F prints as 31, 1e21
// as 1e+21). For example, "a.b[0].c" nests as (((a . b) [ 0) . c), so dot and index group left to
// right. The "!a.b" and "!a == b" cases show they bind tighter than !, which binds tighter than
// ==.
TEST(ParserTest, PrecedenceAndAssociativity) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"github.event_name == 'push' && !cancelled()", "(((github . event_name) == push) && (!cancelled()))"},
        {"a || b && c", "(a || (b && c))"},
        {"a && b || c", "((a && b) || c)"},
        {"(a || b) && c", "((a || b) && c)"},
        {"!a == b", "((!a) == b)"},
        {"a == !b", "(a == (!b))"},
        {"!a.b", "(!(a . b))"},
        {"!!a", "(!(!a))"},
        {"x && !!y", "(x && (!(!y)))"},
        {"a < b == c >= d", "((a < b) == (c >= d))"},
        {"a == b != c", "((a == b) != c)"},
        {"a.b.c", "((a . b) . c)"},
        {"a.b[0].c", "(((a . b) [ 0) . c)"},
        {"a.*.b", "((a . *) . b)"},
        {"a[*]", "(a [ *)"},
        {"a[b[0] == 1]", "(a [ ((b [ 0) == 1))"},
        {"a.true", "(a . true)"},
        {"contains(fromJSON('[\"a\",\"b\"]'), matrix.os)", "contains(fromJSON([\"a\",\"b\"]), (matrix . os))"},
        {"f()", "f()"},
        {"f(a, g(b, ''), !c)[0]", "(f(a, g(b, ), (!c)) [ 0)"},
        {"((a))", "a"},
        {"'it''s'", "it's"},
        {"1e21 == 0.5 && null", "((1e+21 == 0.5) && null)"},
        {"-Infinity < 0x1F", "(-Infinity < 31)"},
        {"", "null"},  // an empty expression is null
        {" \t\n", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

// A comma outside a call's parentheses and a bracket closed by the other kind both report
// mismatched parentheses. An operator lacking an operand reports insufficient operands.
TEST(ParserTest, Errors) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"(a, b)", "mismatched parentheses"},
        {"a, b", "mismatched parentheses"},
        {"(a]", "mismatched parentheses"},
        {"a[0)", "mismatched parentheses"},
        {"!", "insufficient operands"},
        {"a ==", "insufficient operands"},
        {"a.", "insufficient operands"},
        // Brackets left open are errors, not silently dropped.
        {"(a", "mismatched parentheses"},
        {"f(a", "mismatched parentheses"},
        {"toJson(github", "mismatched parentheses"},
        {"a[0", "mismatched parentheses"},
        {"((((", "mismatched parentheses"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text), "error: " + std::string(c.want)) << c.text;
}

// The limit of 1000 levels applies to how deep the tree nests, not to brackets as such. 100000
// redundant parentheses around a leaf collapse to the leaf. Deep chains of !, calls, left-grouped
// || terms or indexes are refused with the depth error. Text made only of open brackets or only of
// operators reports its syntax error instead.
TEST(ParserTest, DeepNestingFailsCleanly) {
    auto repeat = [](std::string_view part, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += part;
        return out;
    };
    const std::string tooDeep = "error: expression is nested deeper than 1000 levels";
    EXPECT_EQ(parsed(repeat("(", 100000)), "error: mismatched parentheses");
    EXPECT_EQ(parsed(repeat("(", 100000) + "a" + repeat(")", 100000)), "a");
    EXPECT_EQ(parsed(repeat("!", 100000) + "a"), tooDeep);
    EXPECT_EQ(parsed(repeat("!", 100000)), "error: insufficient operands");
    EXPECT_EQ(parsed(repeat("f(", 5000) + "a" + repeat(")", 5000)), tooDeep);
    EXPECT_EQ(parsed("a" + repeat(" || a", 5000)), tooDeep);
    EXPECT_EQ(parsed(repeat("a[", 5000) + "0" + repeat("]", 5000)), tooDeep);
    // Just under the limit: 999 negations around one leaf still parse.
    EXPECT_TRUE(Parse(repeat("!", 999) + "a"));
}

// Each node is reported before its children. A call's arguments come left to right, and a binary
// node's left side comes before its right.
TEST(ParserTest, VisitNodeIsPreOrder) {
    auto tree = Parse("f(!a, b.c) || 1");
    ASSERT_TRUE(tree);
    std::vector<std::string> seen;
    VisitNode(**tree, [&](const Node& node) { seen.push_back(node.String()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"(f((!a), (b . c)) || 1)", "f((!a), (b . c))", "(!a)", "a", "(b . c)",
                                              "b", "c", "1"}));
}

// An index expression is a BinaryNode with code Index. Its left side is the FunctionNode, and its
// right side is a ValueNode of kind Wildcard named "*".
TEST(ParserTest, NodesKeepKindsAndNames) {
    auto tree = Parse("FromJSON('x')[*]");
    ASSERT_TRUE(tree);
    ASSERT_EQ((*tree)->NodeType(), Node::Type::Binary);
    const auto& index = static_cast<const BinaryNode&>(**tree);
    EXPECT_EQ(index.Code, BinaryOp::Index);
    const auto& call = static_cast<const FunctionNode&>(*index.Left);
    EXPECT_EQ(call.Name, "FromJSON");  // case kept
    const auto& star = static_cast<const ValueNode&>(*index.Right);
    EXPECT_EQ(star.Kind, TokenKind::Wildcard);
    EXPECT_EQ(star.Name, "*");
}

}  // namespace
}  // namespace quern::expr
