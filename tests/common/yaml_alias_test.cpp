/*
 * Checks alias resolution end to end: each case parses one document, resolves its aliases in
 * place, and writes the tree back, so the expectations are emitted text rather than trees. The
 * cases cover copies of scalars and collections, anchors inside anchored nodes, anchors reused
 * under the same name, references that are broken or circular, and the refusals for expansion that
 * would grow too many nodes, too much text or too deep a tree. Failures carry a position prefix,
 * and their Cause carries the bare reason.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/yaml_alias.h"
#include "common/yaml_emit.h"
#include "common/yaml_parse.h"

namespace common::yaml {
namespace {

// The text written back after resolving the aliases of text.
Result<std::string> resolved(std::string_view text) {
    // Each step returns at the first error, so a parse failure becomes the result and never
    // reaches ResolveAliases or Emit.
    auto document = ParseDocument(text);
    if (!document) return Fail(document.error());
    if (auto status = ResolveAliases(*document); !status) return Fail(status.error());
    return Emit(*document);
}

TEST(YamlAliasTest, AliasesBecomeCopiesOfTheirAnchoredNodes) {
    // The anchors themselves stay in the output and only alias nodes are replaced; in the second
    // case pair holds two copies of base, and top two copies of pair, so top ends with four copies
    // of the mapping {k: v}.
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"a: &x 1\nb: *x\n", "a: &x 1\nb: 1\n"},
        {"base: &b {k: v}\npair: &p [*b, *b]\ntop: [*p, *p]\n",
         "base: &b {k: v}\npair: &p [{k: v}, {k: v}]\ntop: [[{k: v}, {k: v}], [{k: v}, {k: v}]]\n"},
        // An anchored mapping that holds an alias, itself used twice.
        {"s: &s x\nm: &m {a: *s}\nu: [*m, *m]\n", "s: &s x\nm: &m {a: x}\nu: [{a: x}, {a: x}]\n"},
        // An alias names the anchor defined last before it.
        {"[&a 1, *a, &a 2, *a]", "[&a 1, 1, &a 2, 2]\n"},
        {"[&a [&a 1, *a], *a]", "[&a [&a 1, 1], 1]\n"},
        // The copy keeps the style and so the type.
        {"[&q '1', *q, &t !!str 2, *t]", "[&q '1', '1', &t !!str 2, !!str 2]\n"},
        {"steps:\n- &checkout\n  uses: actions/checkout@v4\n- *checkout\n",
         "steps:\n- &checkout\n  uses: actions/checkout@v4\n- uses: actions/checkout@v4\n"},
    };
    for (const auto& c : cases) {
        auto text = resolved(c.text);
        ASSERT_TRUE(text.has_value()) << c.text << ": " << text.error().Message();
        EXPECT_EQ(*text, c.want) << c.text;
    }
}

// Checks the position a copy takes: the resolved b takes the anchored node's Line and Column and
// drops its Anchor, so only the original still carries &x.
TEST(YamlAliasTest, CopiesTakeTheTargetsPosition) {
    auto document = ParseDocument("a: &x\n  k: v\nb: *x\n");
    ASSERT_TRUE(document.has_value());
    ASSERT_TRUE(ResolveAliases(*document).has_value());
    const Node* b = document->Children[0].Find("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Kind, NodeKind::Mapping);
    EXPECT_EQ(b->Anchor, "");
    // A node with properties starts at its first property.
    EXPECT_EQ(b->Line, 1);
    EXPECT_EQ(b->Column, 4);
}

TEST(YamlAliasTest, BrokenAliasesFailWithTheirPosition) {
    const struct {
        std::string_view text, error, cause;
    } cases[] = {
        {"a: *x\n", "line 1, column 4: unresolved alias node", "unresolved alias node"},
        {"x: *later\ny: &later 1\n", "line 1, column 4: unresolved alias node", "unresolved alias node"},
        {"- &a [*a]\n", "line 1, column 7: circular alias", "circular alias"},
        {"jobs: &j\n  build:\n    needs: *j\n", "line 3, column 12: circular alias", "circular alias"},
    };
    for (const auto& c : cases) {
        auto text = resolved(c.text);
        ASSERT_FALSE(text.has_value()) << c.text;
        EXPECT_EQ(text.error().Message(), c.error) << c.text;
        ASSERT_NE(text.error().Cause(), nullptr);
        EXPECT_EQ(text.error().Cause()->Message(), c.cause);
    }
}

// Three separate bounds are checked: the number of nodes the copies would create, the total text
// they would hold, and how deep the copied trees would nest.
TEST(YamlAliasTest, ExpansionBeyondTheBoundsIsRefused) {
    // Nine levels of nine aliases each would make 9^9 nodes.
    std::string laughs = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int level = 1; level <= 9; ++level) {
        std::string previous = "*l" + std::to_string(level - 1);
        laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
        for (int i = 0; i < 9; ++i) laughs += (i == 0 ? "" : ", ") + previous;
        laughs += "]\n";
    }
    // A scalar of 1 << 20 = 1048576 characters copied 65 times comes to 68157440 bytes, above the
    // 67108864 named in the expected message.
    std::string bigText = "big: &big " + std::string(1 << 20, 'x') + "\ncopies: [";
    for (int i = 0; i < 65; ++i) bigText += "*big, ";
    bigText += "]\n";
    auto nest = [](int depth, std::string_view inner) {
        return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
    };
    std::string deep = "- &deep " + nest(600, "x") + "\n- " + nest(600, "*deep") + "\n";

    const struct {
        std::string text, error;
    } cases[] = {
        {laughs, "alias expansion exceeds 1000000 nodes"},
        {bigText, "alias expansion exceeds 67108864 bytes of text"},
        {deep, "line 2, column 603: alias expansion exceeds max depth of 1000"},
    };
    for (const auto& c : cases) {
        auto text = resolved(c.text);
        ASSERT_FALSE(text.has_value()) << c.text.substr(0, 40);
        // Contains rather than equality lets the message carry more text around the expected part,
        // such as a position prefix.
        EXPECT_TRUE(text.error().Contains(c.error)) << text.error().Message();
    }
}

}  // namespace
}  // namespace common::yaml
