/*
 * Exercises the YAML node model, parser, decoder and emitter, mostly through each other. Small
 * helpers build nodes by hand (scalar, collection) or read one root from text (root), and content
 * strips positions, replaces tags with their resolved form and optionally drops styles, so that
 * trees read from different texts can be compared by plain equality. The tests move from tag
 * resolution, through parsing with marks and positioned errors and decoding of scalars into C++
 * values, to writing trees and reading them back. A last test runs the same parse, resolve, write
 * and reparse round trip over a directory of real files when that directory exists.
 */
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/yaml_alias.h"
#include "common/yaml_decode.h"
#include "common/yaml_emit.h"
#include "common/yaml_node.h"
#include "common/yaml_parse.h"

namespace common::yaml {
namespace {

Node scalar(std::string value, NodeStyle style = NodeStyle::Default, std::string tag = "") {
    Node node;
    node.Kind = NodeKind::Scalar;
    node.Style = style;
    node.Value = std::move(value);
    node.Tag = std::move(tag);
    return node;
}

Node collection(NodeKind kind, std::vector<Node> children, NodeStyle style = NodeStyle::Default) {
    Node node;
    node.Kind = kind;
    node.Style = style;
    node.Children = std::move(children);
    return node;
}

// The tree without positions, with the tags the nodes resolve to (and
// without styles unless kept), to compare trees read from different texts.
Node content(Node node, bool keepStyle) {
    node.Line = node.Column = 0;
    // Storing the resolved short tag makes an implicit tag and an explicit equal one compare the
    // same; for example a plain 7 and !!int "7" both end up as !!int.
    node.Tag = node.ShortTag();
    if (!keepStyle) node.Style = NodeStyle::Default;
    // Each child is moved out, normalised and moved back, so the whole tree is rewritten inside
    // the copy the caller passed.
    for (Node& child : node.Children) child = content(std::move(child), keepStyle);
    return node;
}

// The document's root; fails the test when text does not parse.
Node root(std::string_view text) {
    auto document = ParseDocument(text);
    EXPECT_TRUE(document.has_value()) << (document ? "" : document.error().Message());
    // On a failed parse or an empty stream a default Node comes back instead of indexing an empty
    // Children, so the caller's later checks fail rather than crash.
    if (!document || document->Children.empty()) return {};
    return document->Children.front();
}

TEST(YamlNodeTest, PlainScalarsResolveByTheCoreSchema) {
    // Only the core schema spellings count: null in three casings, true and false in three, none
    // of yes, on, Y or off; integers take an optional sign, a 0o octal or 0x hex prefix (a sign
    // with a prefix, a bad digit as in 0o8, or an underscore makes a string); floats need a digit
    // and may have a dot or exponent; .inf takes a sign, .nan does not.
    const struct {
        std::string_view value, tag;
    } cases[] = {
        {"", "!!null"},       {"~", "!!null"},
        {"null", "!!null"},   {"NULL", "!!null"},
        {"nULL", "!!str"},    {"true", "!!bool"},
        {"False", "!!bool"},  {"TRUE", "!!bool"},
        {"yes", "!!str"},     {"on", "!!str"},
        {"Y", "!!str"},       {"off", "!!str"},
        {"0", "!!int"},       {"-12", "!!int"},
        {"+7", "!!int"},      {"007", "!!int"},
        {"0o17", "!!int"},    {"0x1fA", "!!int"},
        {"0o8", "!!str"},     {"0x", "!!str"},
        {"-0x1", "!!str"},    {"1_000", "!!str"},
        {"1.5", "!!float"},   {".5", "!!float"},
        {"1.", "!!float"},    {"-1.5E-3", "!!float"},
        {"1e3", "!!float"},   {"1e", "!!str"},
        {".", "!!str"},       {"e3", "!!str"},
        {"1.2.3", "!!str"},   {".inf", "!!float"},
        {"-.Inf", "!!float"}, {"+.INF", "!!float"},
        {".nan", "!!float"},  {"-.nan", "!!str"},
        {"nan", "!!str"},     {"ubuntu-latest", "!!str"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlainScalarTag(c.value), c.tag) << "value " << c.value;
        // The same table through a plain-styled Node with no written tag shows that ShortTag
        // resolves such nodes exactly as PlainScalarTag does.
        EXPECT_EQ(scalar(std::string(c.value), NodeStyle::Plain).ShortTag(), c.tag) << "value " << c.value;
    }
}

TEST(YamlNodeTest, WrittenTagsStylesAndKindsDecideTheTag) {
    Node items = root(
        "- '1'\n- \"true\"\n- |\n  1\n- !!str 1\n- !!int \"7\"\n- ! 12\n- !custom x\n- [a]\n- {a: 1}\n- !!set {a: "
        "~}\n");
    // Quoted and block scalars are strings whatever they read as; a written tag wins over the
    // style (!!int "7" is !!int), the non-specific ! on a plain 12 gives !!str, and collections
    // with no tag get !!seq or !!map.
    const std::vector<std::string> want = {"!!str", "!!str",   "!!str", "!!str", "!!int",
                                           "!!str", "!custom", "!!seq", "!!map", "!!set"};
    ASSERT_EQ(items.Children.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(items.Children[i].ShortTag(), want[i]) << "item " << i;
    EXPECT_EQ(items.Children[3].Tag, "!!str");  // as written, in short form
    // LongTag expands the !! handle into the full core schema prefix and leaves a local tag such
    // as !custom as written.
    EXPECT_EQ(items.Children[4].LongTag(), "tag:yaml.org,2002:int");
    EXPECT_EQ(items.Children[6].LongTag(), "!custom");
    EXPECT_EQ(Node().ShortTag(), "");
}

TEST(YamlParseTest, WorkflowKeepsMarksStylesAnchorsAndAliases) {
    auto document = ParseDocument(
        "name: CI\n"
        "on: [push, pull_request]\n"
        "jobs:\n"
        "  build:\n"
        "    runs-on: 'ubuntu-latest'\n"
        "    steps:\n"
        "      - &checkout\n"
        "        uses: actions/checkout@v4\n"
        "      - run: |\n"
        "          make test\n"
        "      - *checkout\n");
    ASSERT_TRUE(document.has_value()) << document.error().Message();
    EXPECT_EQ(document->Kind, NodeKind::Document);
    ASSERT_EQ(document->Children.size(), 1u);
    const Node& top = document->Children[0];
    EXPECT_EQ(top.Kind, NodeKind::Mapping);
    EXPECT_EQ(top.Style, NodeStyle::Block);
    EXPECT_EQ(top.Find("name")->Value, "CI");
    EXPECT_EQ(top.Find("missing"), nullptr);

    const Node* on = top.Find("on");
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->Style, NodeStyle::Flow);
    ASSERT_EQ(on->Children.size(), 2u);
    EXPECT_EQ(on->Children[1].Value, "pull_request");

    const Node* build = top.Find("jobs")->Find("build");
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->Find("runs-on")->Style, NodeStyle::SingleQuoted);
    const Node* steps = build->Find("steps");
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->Children.size(), 3u);
    const Node& checkout = steps->Children[0];
    EXPECT_EQ(checkout.Anchor, "checkout");
    const Node& run = *steps->Children[1].Find("run");
    EXPECT_EQ(run.Style, NodeStyle::Literal);
    // The literal block drops the indentation but keeps its final line break.
    EXPECT_EQ(run.Value, "make test\n");
    const Node& alias = steps->Children[2];
    EXPECT_EQ(alias.Kind, NodeKind::Alias);
    EXPECT_EQ(alias.Alias, "checkout");

    // Marks are 1-based and point at a node's first character, or at its first property: checkout
    // starts at its & in column 9, the block mapping at its first key, and the literal scalar run
    // at its | indicator, which follows '      - run: ' and so lands in column 14.
    const struct {
        const Node* node;
        int line, column;
    } marks[] = {
        {&*document, 1, 1},        {&top, 1, 1},      {&top.Children[1], 1, 7},      {&on->Children[0], 2, 6},
        {&on->Children[1], 2, 12}, {&checkout, 7, 9}, {&checkout.Children[0], 8, 9}, {&run, 9, 14},
        {&alias, 11, 9},
    };
    for (const auto& m : marks) {
        EXPECT_EQ(m.node->Line, m.line) << KindName(m.node->Kind) << " " << m.node->Value;
        EXPECT_EQ(m.node->Column, m.column) << KindName(m.node->Kind) << " " << m.node->Value;
    }
}

TEST(YamlParseTest, StreamsHoldEveryDocument) {
    auto documents = Parse("a: 1\n---\n- x\n--- ü\n");
    ASSERT_TRUE(documents.has_value()) << documents.error().Message();
    ASSERT_EQ(documents->size(), 3u);
    EXPECT_EQ((*documents)[0].Children[0].Kind, NodeKind::Mapping);
    EXPECT_EQ((*documents)[1].Children[0].Kind, NodeKind::Sequence);
    EXPECT_EQ((*documents)[2].Children[0].Value, "ü");
    EXPECT_EQ((*documents)[2].Line, 4);

    // A stream holding only a comment gives no documents at all, not one empty document.
    auto none = Parse("# only a comment\n");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(YamlParseTest, MalformedTextFailsWithPosition) {
    const struct {
        std::string_view text, error;
    } cases[] = {
        {"a: b: c\n", "yaml: line 1, column 5: mapping values are not allowed in this context"},
        {"a:\n  b: 1\n c: 2\n",
         "yaml: line 3, column 2: did not find expected key (while parsing a block mapping at line 1, column 1)"},
        {"steps: [a, b\n",
         "yaml: line 2, column 1: did not find expected ',' or ']' (while parsing a flow sequence at "
         "line 1, column 8)"},
        {"run: \"unterminated\n",
         "yaml: line 2, column 1: found unexpected end of stream (while scanning a quoted scalar at line 1, column 6)"},
        {"\ta: b\n",
         "yaml: line 1, column 1: found character that cannot start any token (while scanning for the "
         "next token at line 1, column 1)"},
        {"a: 1\nb: \xc3\xbc\xff\n", "yaml: line 2, column 5: invalid leading UTF-8 octet (0xff)"},
        {"a: *\n",
         "yaml: line 1, column 5: did not find expected alphabetic or numeric character (while scanning "
         "an alias at line 1, column 4)"},
    };
    for (const auto& c : cases) {
        auto parsed = Parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().Message(), c.error) << c.text;
    }
}

TEST(YamlParseTest, SingleDocumentReadingRefusesNoneAndMore) {
    // ParseDocument needs exactly one document: empty text is an EndOfData error, so callers can
    // tell it from malformed text, and a second document fails at the line of its ---.
    auto none = ParseDocument("");
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().Is(ErrorKind::EndOfData));

    auto two = ParseDocument("a: 1\n---\nb: 2\n");
    ASSERT_FALSE(two.has_value());
    EXPECT_EQ(two.error().Message(), "yaml: line 2, column 1: expected a single document, found a second one");
}

TEST(YamlParseTest, NestingDeeperThanTheBoundIsRefused) {
    auto nested = [](char open, char close, int depth, std::string_view inner) {
        return std::string(depth, open) + std::string(inner) + std::string(depth, close);
    };
    // kMaxDepth levels still parse, and one more fails at the first bracket past the bound, column
    // 1001, however long the text runs, so a 200000-level text is refused at the same place. In
    // the third case the mapping holding a counts as one level, so its 1000th bracket, at column
    // 1002 after two spaces of indent, is already one too many.
    auto deepest = Parse(nested('[', ']', kMaxDepth, "x"));
    ASSERT_TRUE(deepest.has_value()) << deepest.error().Message();

    const struct {
        std::string text, error;
    } cases[] = {
        {nested('[', ']', kMaxDepth + 1, ""), "yaml: line 1, column 1001: exceeded max depth of 1000"},
        {nested('[', ']', 200000, ""), "yaml: line 1, column 1001: exceeded max depth of 1000"},
        {"a:\n  " + nested('[', ']', kMaxDepth, ""), "yaml: line 2, column 1002: exceeded max depth of 1000"},
    };
    for (const auto& c : cases) {
        auto parsed = Parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 20);
        EXPECT_EQ(parsed.error().Message(), c.error);
    }
}

TEST(YamlDecodeTest, ScalarsDecodeByTheCoreSchema) {
    Node values = root(
        "ints: [42, -0, +7, 0o17, 0x1F, 9223372036854775807, -9223372036854775808, ~]\n"
        "floats: [1.5, .5, -1e3, 7, 0x10, 99999999999999999999, ~]\n"
        "bools: [true, False, TRUE, ~]\n"
        "strings: ['123', 1.0, true, ~, \"\", plain text]\n");
    // Negative zero gives 0, 0o17 gives 15, 0x1F gives 31, both int64 limits fit, and a null (~)
    // decodes to each type's zero value or an empty string. Integers read as floats too (0x10 as
    // 16), as does 99999999999999999999, too big for int64, which becomes 1e20; 1.0 and true read
    // as strings give their text.
    const std::vector<std::int64_t> ints = {42, 0, 7, 15, 31, INT64_MAX, INT64_MIN, 0};
    const std::vector<double> floats = {1.5, 0.5, -1000, 7, 16, 1e20, 0};
    const std::vector<bool> bools = {true, false, true, false};
    const std::vector<std::string> strings = {"123", "1.0", "true", "", "", "plain text"};
    // A template lambda lets one check run As<T> for each element type; an ASSERT inside it
    // returns only from the lambda, so a failing key skips its own items but not the other keys.
    auto check = [&values]<class T>(std::string_view key, const std::vector<T>& want) {
        const Node* list = values.Find(key);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->Children.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            auto got = As<T>(list->Children[i]);
            ASSERT_TRUE(got.has_value()) << got.error().Message();
            EXPECT_EQ(*got, want[i]) << key << " item " << i;
        }
    };
    check("ints", ints);
    check("floats", floats);
    check("bools", bools);
    check("strings", strings);

    Node special = root("[.inf, -.Inf, .NaN]");
    EXPECT_EQ(As<double>(special.Children[0]), INFINITY);
    EXPECT_EQ(As<double>(special.Children[1]), -INFINITY);
    // NaN never equals itself, so it is checked with isnan; value_or(0) turns a failed decode into
    // a failure here rather than a crash.
    EXPECT_TRUE(std::isnan(As<double>(special.Children[2]).value_or(0)));
    auto document = ParseDocument("hello");
    ASSERT_TRUE(document.has_value());
    // As also takes the Document node and decodes its single root, here the scalar hello.
    EXPECT_EQ(As<std::string>(*document), "hello");
    // An absent default Node decodes to zero rather than failing.
    EXPECT_EQ(As<std::int64_t>(Node()), 0);
}

TEST(YamlDecodeTest, FailuresNameTheNodeAndItsPosition) {
    Node values = root(
        "jobs:\n"
        "  build:\n"
        "    int: abc\n"
        "    big: 9223372036854775808\n"
        "    fraction: 1.5\n"
        "    yes: yes\n"
        "    quoted: '1.5'\n"
        "    map: {a: 1}\n"
        "    list: [1]\n"
        "    alias: *nowhere\n"
        "    tagged: !!int 12abc\n");
    const Node* build = values.Find("jobs")->Find("build");
    ASSERT_NE(build, nullptr);
    // Turns each outcome into a string (the error message, "decoded", or "no key" with the key) so
    // each expectation below is a single equality.
    auto error = [build](std::string_view key, auto decode) {
        const Node* node = build->Find(key);
        if (node == nullptr) return std::string("no key ") + std::string(key);
        auto got = decode(*node);
        return got ? std::string("decoded") : got.error().Message();
    };
    auto asInt = [](const Node& n) { return As<std::int64_t>(n); };
    auto asBool = [](const Node& n) { return As<bool>(n); };
    auto asFloat = [](const Node& n) { return As<double>(n); };
    auto asString = [](const Node& n) { return As<std::string>(n); };
    // Messages give the value's position, the resolved tag and the text: abc starts at column 10
    // after '    int: '; 9223372036854775808 is !!int but one past INT64_MAX; 1.5 is !!float; yes
    // is only a string under the core schema; and an explicit !!int tag does not make 12abc a
    // number.
    EXPECT_EQ(error("int", asInt), "line 3, column 10: cannot decode !!str `abc` as an integer");
    EXPECT_EQ(error("big", asInt),
              "line 4, column 10: cannot decode !!int `9223372036854775808` as an integer: out of range");
    EXPECT_EQ(error("fraction", asInt), "line 5, column 15: cannot decode !!float `1.5` as an integer");
    EXPECT_EQ(error("yes", asBool), "line 6, column 10: cannot decode !!str `yes` as a boolean");
    EXPECT_EQ(error("quoted", asFloat), "line 7, column 13: cannot decode !!str `1.5` as a float");
    EXPECT_EQ(error("map", asString), "line 8, column 10: cannot decode !!map as a string");
    EXPECT_EQ(error("list", asInt), "line 9, column 11: cannot decode !!seq as an integer");
    EXPECT_EQ(error("alias", asString), "line 10, column 12: cannot decode the unresolved alias *nowhere as a string");
    EXPECT_EQ(error("tagged", asInt), "line 11, column 13: cannot decode !!int `12abc` as an integer");
}

TEST(YamlEmitTest, WritesStylesTagsAnchorsAndAliases) {
    Node typed = collection(NodeKind::Mapping,
                            {scalar("number"), scalar("123"), scalar("text"), scalar("123", NodeStyle::DoubleQuoted),
                             scalar("flag"), scalar("true", NodeStyle::SingleQuoted), scalar("empty"), scalar(""),
                             scalar("tagged"), scalar("x", NodeStyle::Plain, "!!str"), scalar("script"),
                             scalar("a\nb\n", NodeStyle::Literal), scalar("list"),
                             collection(NodeKind::Sequence, {scalar("a"), scalar("b: c")}, NodeStyle::Flow)});
    // The anchor goes on the value node 123 and the alias appended later names it, so the writer
    // puts &n before that value and writes *n for the alias without resolving it.
    typed.Children[1].Anchor = "n";
    Node alias;
    alias.Kind = NodeKind::Alias;
    alias.Alias = "n";
    typed.Children.push_back(scalar("again"));
    typed.Children.push_back(alias);
    auto text = Emit(typed);
    ASSERT_TRUE(text.has_value()) << text.error().Message();
    // Styles set on nodes are kept ("123", 'true', the literal block), an empty default scalar is
    // written as nothing after its colon, and a default-style flow item holding ': ' gets single
    // quotes so it still reads as one scalar.
    EXPECT_EQ(*text,
              "number: &n 123\n"
              "text: \"123\"\n"
              "flag: 'true'\n"
              "empty:\n"
              "tagged: !!str x\n"
              "script: |\n"
              "  a\n"
              "  b\n"
              "list: [a, 'b: c']\n"
              "again: *n\n");
}

TEST(YamlEmitTest, RoundTripKeepsTheTree) {
    const std::string styled =
        "# a comment\n"
        "name: \"CI ${{ github.ref }}\"\n"
        "on: {push: {branches: [main, 'release/*']}}\n"
        "env: &env\n"
        "  PLAIN: 12\n"
        "  QUOTED: '12'\n"
        "  NULL_VALUE: ~\n"
        "  EMPTY:\n"
        "  BOOL: True\n"
        "  FLOAT: -.inf\n"
        "  OCTAL: 0o17\n"
        "  UNICODE: \"ü \\t tab \\u0001\"\n"
        "  TAGGED: !!str 1.5\n"
        "  CUSTOM: !shell x\n"
        "  COLON: 'a: b'\n"
        "  HASH: '#x'\n"
        "jobs:\n"
        "  test:\n"
        "    env: *env\n"
        "    steps:\n"
        "      - run: |\n"
        "          echo one\n"
        "          echo two\n"
        "      - run: >-\n"
        "          folded\n"
        "          text\n"
        "      - []\n"
        "      - {}\n"
        "      - ? [complex, key]\n"
        "        : value\n";
    // Empty nulls where a plain empty scalar cannot be written change style
    // but stay nulls.
    const struct {
        // The styled text is compared with styles kept, so quoting, flow and block choices and the
        // explicit tags must all survive a write.
        std::string text;
        bool keepStyle;
    } cases[] = {
        {styled, true},
        {"on: {workflow_dispatch: , push: ~}\n", false},
        {"? \n: x\n", false},
        {"[a, '', ~]\n", false},
    };
    for (const auto& c : cases) {
        auto first = ParseDocument(c.text);
        ASSERT_TRUE(first.has_value()) << first.error().Message();
        auto written = Emit(*first);
        ASSERT_TRUE(written.has_value()) << written.error().Message();
        auto second = ParseDocument(*written);
        ASSERT_TRUE(second.has_value()) << second.error().Message() << "\n" << *written;
        // Comparing content rather than text lets the writer lay things out its own way, as long
        // as kinds, values, resolved tags and anchors come back equal.
        EXPECT_EQ(content(*first, c.keepStyle), content(*second, c.keepStyle)) << *written;
    }
}

TEST(YamlEmitTest, UnwritableTreesFail) {
    Node odd = collection(NodeKind::Mapping, {scalar("key")});
    Node nested = collection(NodeKind::Sequence, {collection(NodeKind::Document, {scalar("x")})});
    Node anonymous;
    anonymous.Kind = NodeKind::Alias;
    // Each shape fails the whole Emit with its own message: a default node, a mapping with a key
    // but no value, a Document below the top, an alias with no name, and text that is not valid
    // UTF-8.
    const struct {
        Node node;
        std::string error;
    } cases[] = {
        {Node(), "yaml: cannot write an absent node"},
        {odd, "yaml: cannot write a mapping with a key but no value"},
        {nested, "yaml: cannot write a document inside a node"},
        {anonymous, "yaml: cannot write an alias without an anchor name"},
        {scalar("bad \xff"), "yaml: cannot write a node whose text, tag or anchor is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto text = Emit(c.node);
        ASSERT_FALSE(text.has_value()) << *text;
        EXPECT_EQ(text.error().Message(), c.error);
    }
}

// Counts alias nodes in the subtree, node included, so the corpus test can show resolution removed
// every one.
int aliases(const Node& node) {
    int count = node.Kind == NodeKind::Alias ? 1 : 0;
    for (const Node& child : node.Children) count += aliases(child);
    return count;
}

// Real workflow files and action manifests read, resolve and write back to
// the same tree.
TEST(YamlCorpusTest, RealFilesParseResolveAndRoundTrip) {
    const std::filesystem::path corpus = "/work/shared/corpus";
    // The test skips when the directory is absent and so only runs where that corpus is present.
    if (!std::filesystem::is_directory(corpus / "workflows")) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    int aliasesResolved = 0;
    for (const char* dir : {"workflows", "actions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(corpus / dir)) {
            auto text = ReadFile(entry.path().string());
            ASSERT_TRUE(text.has_value()) << text.error().Message();
            auto document = ParseDocument(*text);
            ASSERT_TRUE(document.has_value()) << entry.path() << ": " << document.error().Message();
            // Counted before resolving, since afterwards none should remain.
            aliasesResolved += aliases(*document);
            ASSERT_TRUE(ResolveAliases(*document).has_value()) << entry.path();
            EXPECT_EQ(aliases(*document), 0) << entry.path();
            EXPECT_EQ(document->Children[0].Kind, NodeKind::Mapping) << entry.path();
            auto written = Emit(*document);
            ASSERT_TRUE(written.has_value()) << entry.path() << ": " << written.error().Message();
            auto again = ParseDocument(*written);
            ASSERT_TRUE(again.has_value()) << entry.path() << ": " << again.error().Message();
            EXPECT_EQ(content(*document, false), content(*again, false)) << entry.path();
            ++files;
        }
    }
    // More than 300 files and at least one alias make sure the corpus was really read and that
    // resolution was exercised on it.
    EXPECT_GT(files, 300);
    EXPECT_GT(aliasesResolved, 0);
}

}  // namespace
}  // namespace common::yaml
