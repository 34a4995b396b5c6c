#include "quern/expr/quick_parser.h"

#include <random>

#include <gtest/gtest.h>

#include "quern/expr/parser.h"

namespace quern::expr {
namespace {

// Everything a node holds that evaluation reads: kinds, names, literal
// values, operators, path marks and call marks.
std::string dump(const Node& node) {
    std::string out = node.HasCalls() ? "c" : "";
    switch (node.NodeType()) {
    case Node::Type::Value: {
        const auto& value = static_cast<const ValueNode&>(node);
        out += "v" + std::to_string(static_cast<int>(value.Kind)) + ":";
        if (!value.Name.empty()) return out + std::string(value.Name) + "#" + std::to_string(value.NameHash);
        return out + std::string(ValueKindName(value.Value.Kind())) + ":" + node.String();
    }
    case Node::Type::Function: {
        const auto& call = static_cast<const FunctionNode&>(node);
        out += "f:" + std::string(call.Name) + "(";
        for (const auto* arg : call.Args) out += dump(*arg) + ",";
        return out + ")";
    }
    case Node::Type::Binary: {
        const auto& binary = static_cast<const BinaryNode&>(node);
        out += std::string(Spelling(binary.Code)) + (binary.IsPath ? "p" : "");
        return out + "(" + dump(*binary.Left) + " " + dump(*binary.Right) + ")";
    }
    case Node::Type::Unary: return out + "!(" + dump(*static_cast<const UnaryNode&>(node).Operand) + ")";
    }
    return out;
}

std::string outcome(const common::Result<Tree>& tree) {
    return tree ? dump(**tree) : "error: " + tree.error().Message();
}

// Texts made of pieces of the language, wrong ones included, in random
// order: where the quick parser takes one, its tree is the reference
// parser's; Parse gives what the reference parser gives, error or tree.
TEST(QuickParserTest, AgreesWithTheReferenceParser) {
    static const char* const pieces[] = {"a",        "steps", ".",       "x",     "outputs", "[",  "]",   "(",
                                         ")",        "f(",    "format(", ",",     "==",      "!=", "<",   "<=",
                                         ">",        ">=",    "&&",      "||",    "!",       "*",  "'s'", "'it''s'",
                                         "''",       "1",     "-2.5",    "0x1F",  ".5",      "1e", "NaN", "true",
                                         "null",     "=",     "&",       "|",     "'",       "-",  "+1",  "false",
                                         "Infinity", " ",     "\t",      "a-b_c", "\xC3\xA0"};
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 12);
    int taken = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n) {
            if (!text.empty() && random() % 3 == 0) text += ' ';
            text += pieces[piece(random)];
        }
        auto reference = ParseAllForms(text);
        if (auto quick = ParseCommonForms(text)) {
            ++taken;
            ASSERT_TRUE(reference) << text;
            ASSERT_EQ(dump(**quick), dump(**reference)) << text;
        }
        ASSERT_EQ(outcome(Parse(text)), outcome(reference)) << text;
    }
    EXPECT_GT(taken, 1000);  // the comparison is not vacuous
}

// The forms of everyday conditions and values take the quick way, the same
// trees as the reference parser's.
TEST(QuickParserTest, TakesTheCommonForms) {
    const std::string_view cases[] = {
        "github.event_name == 'push' && !cancelled()",
        "contains(fromJSON('[\"a\",\"b\"]'), matrix.os)",
        "format('{0}-{1}', github.ref, matrix.os)",
        "steps.x.outputs.y",
        "success() || (failure() && github.ref != 'refs/heads/main')",
        "matrix.node >= 18 && matrix.os < 'z'",
        "github.event.commits[0].id",
        "github.event.commits.*.id",
        "github.event.commits[*].id",
        "toJSON(github)",
        "hashFiles('**/package-lock.json', '**/yarn.lock')",
        "env['A-B'] || 0x10 == -Infinity || null == false || NaN != .5",
        "  a\t.\nb  ",
    };
    for (auto text : cases) {
        auto quick = ParseCommonForms(text);
        ASSERT_TRUE(quick) << text;
        auto reference = ParseAllForms(text);
        ASSERT_TRUE(reference) << text;
        EXPECT_EQ(dump(**quick), dump(**reference)) << text;
    }
}

}  // namespace
}  // namespace quern::expr
