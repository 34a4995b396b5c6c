/*
 * Checks TemplateToken, a tree of template values in which Type decides which optional member
 * holds the payload (Lit, Expr, Directive, Bool, Num, Seq or Map), alongside an optional file,
 * line and column. The decoder accepts bare JSON scalars and objects with case-insensitive keys,
 * and reports mistyped fields by path. TemplateTokenConverter turns tokens into RawValue trees or
 * YAML nodes and builds tokens from RawValue. AllowExpressions decides whether expressions and
 * directives are accepted, and StringKeyedMaps decides whether maps become string-keyed maps or
 * ordered pairs.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/json_boost.h"
#include "common/strings.h"
#include "common/yaml_emit.h"
#include "common/yaml_parse.h"
#include "protocol/template_token.h"
#include "protocol/template_token_converter.h"

namespace skerrow::protocol {
namespace {

// Decodes text that is expected to be valid and reports the error if it is not.
TemplateToken decode(std::string_view json) {
    TemplateToken token;
    auto status = common::json::Unmarshal(json, token);
    EXPECT_TRUE(status) << json << ": " << status.error().Message();
    return token;
}

TEST(TemplateTokenDecode, BareValuesAndObjects) {
    struct Case {
        std::string json;
        std::int32_t type;
        std::string check;  // what the token holds, in a short form
    };
    // holds lists only the members that are set, in a fixed order, so an empty result means the
    // token has no payload at all.
    auto holds = [](const TemplateToken& t) {
        std::string s;
        if (t.Lit) s += "lit=" + *t.Lit + ";";
        if (t.Expr) s += "expr=" + *t.Expr + ";";
        if (t.Directive) s += "directive=" + *t.Directive + ";";
        if (t.Bool) s += std::string("bool=") + (*t.Bool ? "true" : "false") + ";";
        if (t.Num) s += "num=" + common::FormatFloat(*t.Num) + ";";
        if (t.Seq) s += "seq=" + std::to_string(t.Seq->size()) + ";";
        if (t.Map) s += "map=" + std::to_string(t.Map->size()) + ";";
        if (t.FileID) s += "file=" + std::to_string(*t.FileID) + ";";
        if (t.Line) s += "line=" + std::to_string(*t.Line) + ";";
        if (t.Column) s += "col=" + std::to_string(*t.Column) + ";";
        return s;
    };
    // Bare scalars take the type constants: a string becomes a literal, and null becomes kNull
    // with no payload. Position keys may use the short names or FileID/Line/Column. An explicit
    // null leaves a member empty. A missing "type" gives 0, and an unknown type such as 42 is kept
    // rather than rejected.
    const Case cases[] = {
        {R"("abc")", TemplateToken::kStringLiteral, "lit=abc;"},
        {"true", TemplateToken::kBoolean, "bool=true;"},
        {"false", TemplateToken::kBoolean, "bool=false;"},
        {"1.5", TemplateToken::kNumber, "num=1.5;"},
        {"-3", TemplateToken::kNumber, "num=-3;"},
        {"null", TemplateToken::kNull, ""},
        {R"({"type":3,"expr":"github.sha","file":1,"line":2,"col":4})", 3, "expr=github.sha;file=1;line=2;col=4;"},
        {R"({"type":3,"expr":"x","FileID":0,"Line":7,"Column":9})", 3, "expr=x;file=0;line=7;col=9;"},
        {R"({"TYPE":4,"Directive":"insert"})", 4, "directive=insert;"},
        {R"({"Type":1,"Seq":["a",{"type":5,"bool":false},null]})", 1, "seq=3;"},
        {R"({"type":2,"map":[{"key":"k","value":{"type":6,"num":2}}],"unknown":[1]})", 2, "map=1;"},
        {R"({"type":1,"seq":null,"lit":null})", 1, ""},
        {R"({"lit":"no type"})", 0, "lit=no type;"},
        {R"({"type":42})", 42, ""},
    };
    for (const auto& c : cases) {
        auto token = decode(c.json);
        EXPECT_EQ(token.Type, c.type) << c.json;
        EXPECT_EQ(holds(token), c.check) << c.json;
    }
}

TEST(TemplateTokenDecode, NestedValuesKeepTheirKinds) {
    // Map keys and values are tokens themselves. A bare "k" becomes a literal key and null becomes
    // a kNull value; "Key" and "VALUE" match in any letter case.
    auto token = decode(R"({"type":2,"map":[{"key":"k","value":null},)"
                        R"({"Key":{"type":0,"lit":"n"},"VALUE":{"type":1,"seq":[1]}}]})");
    ASSERT_TRUE(token.Map);
    ASSERT_EQ(token.Map->size(), 2u);
    EXPECT_EQ((*token.Map)[0].Key.Lit, "k");
    EXPECT_EQ((*token.Map)[0].Value.Type, TemplateToken::kNull);
    EXPECT_EQ((*token.Map)[1].Key.Lit, "n");
    EXPECT_EQ((*token.Map)[1].Value.Type, TemplateToken::kSequence);
}

TEST(TemplateTokenDecode, WrongTypesNameTheField) {
    // Messages carry the JSON path; for example, map[0].value.seq[0] is an array found where a
    // token was expected. A line of 2^32 reports out of range rather than a type error.
    const std::pair<std::string, std::string> cases[] = {
        {"[1]", "json: expected a template token for the document, got array"},
        {R"({"type":"3"})", "json: expected an integer for type, got string"},
        {R"({"type":1,"seq":[{"lit":5}]})", "json: expected a string for seq[0].lit, got number"},
        {R"({"type":1,"seq":{}})", "json: expected an array for seq, got object"},
        {R"({"type":2,"map":[1]})", "json: expected an object for map[0], got number"},
        {R"({"type":2,"map":[{"key":"a","value":{"type":1,"seq":[[]]}}]})",
         "json: expected a template token for map[0].value.seq[0], got array"},
        {R"({"type":5,"bool":"yes"})", "json: expected a boolean for bool, got string"},
        {R"({"type":6,"num":"1"})", "json: expected a number for num, got string"},
        {R"({"type":3,"line":4294967296})", "json: value of line is out of range"},
    };
    for (const auto& [json, message] : cases) {
        TemplateToken token;
        auto status = common::json::Unmarshal(json, token);
        ASSERT_FALSE(status) << json;
        EXPECT_EQ(status.error().Message(), message) << json;
    }
}

// Sequences nested depth times, built without the parser's own limit.
boost::json::value nestedSequences(int depth) {
    boost::json::value root = boost::json::object{{"type", 1}, {"seq", boost::json::array()}};
    boost::json::value* at = &root;
    // The loop starts at 1 because root already counts as one level of sequence.
    for (int i = 1; i < depth; ++i) {
        auto& seq = at->as_object()["seq"].as_array();
        seq.push_back(boost::json::object{{"type", 1}, {"seq", boost::json::array()}});
        at = &seq.back();
    }
    return root;
}

TEST(TemplateTokenDecode, DeepNestingIsRefused) {
    TemplateToken token;
    // A tree built in memory skips the text parser, so this hits the token decoder's own check:
    // kMaxValueDepth levels pass and one more is refused.
    EXPECT_TRUE(common::json::DecodeValue(nestedSequences(kMaxValueDepth), token, ""));

    auto status = common::json::DecodeValue(nestedSequences(kMaxValueDepth + 1), token, "");
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Contains("nested deeper than 256 levels")) << status.error().Message();

    // Text with 100 000 nested sequences stops at the parser's bound.
    std::string text;
    // Here the error is the generic invalid-document one, not the decoder's depth message, because
    // the text parser gives up first.
    for (int i = 0; i < 100000; ++i) text += R"({"type":1,"seq":[)";
    for (int i = 0; i < 100000; ++i) text += "]}";
    status = common::json::Unmarshal(text, token);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Contains("json: invalid document")) << status.error().Message();
}

TEST(TemplateTokenEncode, RoundTripsEveryKind) {
    // The input covers every kind, including an unknown type 42, positions and a directive used as
    // a map key.
    const std::string json = R"({"type":2,"file":1,"line":3,"col":5,"map":[)"
                             R"({"key":"lit","value":{"type":0,"lit":"${{ 'x' }}"}},)"
                             R"({"key":"seq","value":{"type":1,"seq":[true,1.25,null,{"type":42}]}},)"
                             R"({"key":"expr","value":{"type":3,"expr":"a.b","line":9}},)"
                             R"({"key":{"type":4,"directive":"insert"},"value":{"type":1}}]})";
    auto token = decode(json);
    auto text = common::json::Marshal(token);
    // Decoded tokens are compared rather than text, so Marshal output only has to read back to an
    // equal token.
    EXPECT_EQ(decode(text), token) << text;
}

// Builds a StringMap from a braced list of pairs so that table rows can hold one.
RawValue::StringMap stringMap(std::initializer_list<std::pair<const std::string, RawValue>> entries) {
    return RawValue::StringMap(entries);
}

TEST(TemplateTokenConvert, ToRawObjectUnderTheSwitches) {
    struct Case {
        std::string json;
        bool expressions;
        bool stringKeys;
        RawValue want;
    };
    // With expressions allowed, a literal containing "${{" is wrapped as a quoted expression with
    // its single quote doubled (it's becomes 'it''s'); without the switch it stays as it is.
    // Expressions and directives render as ${{...}} with no inner spaces. With stringKeys a map
    // becomes a StringMap in which the later "a" wins (2.0); otherwise it becomes Pairs, which
    // keep order and non-string keys such as 1.5.
    const Case cases[] = {
        {R"("abc")", true, false, "abc"},
        {R"("it's ${{ x }}")", true, false, "${{ 'it''s ${{ x }}' }}"},
        {R"("it's ${{ x }}")", false, false, "it's ${{ x }}"},
        {R"({"type":0})", true, false, ""},
        {R"({"type":3,"expr":"github.sha"})", true, false, "${{github.sha}}"},
        {R"({"type":4,"directive":"insert"})", true, false, "${{insert}}"},
        {"true", false, false, true},
        {"2.5", false, false, 2.5},
        {R"({"type":5})", false, false, false},
        {R"({"type":1,"seq":["a",1,false]})", false, false, RawValue::List{"a", 1.0, false}},
        {R"({"type":1})", false, false, RawValue::List{}},
        {R"({"type":2})", true, true, RawValue::StringMap{}},
        {R"({"type":2})", true, false, RawValue::Pairs{}},
        {R"({"type":2,"map":[{"key":"a","value":1},{"key":"b","value":"x"},{"key":"a","value":2}]})", true, true,
         stringMap({{"a", 2.0}, {"b", "x"}})},
        {R"({"type":2,"map":[{"key":{"type":3,"expr":"k"},"value":1}]})", true, true, stringMap({{"${{k}}", 1.0}})},
        {R"({"type":2,"map":[{"key":1.5,"value":"v"},{"key":"a","value":{"type":1}}]})", true, false,
         RawValue::Pairs{{1.5, "v"}, {"a", RawValue::List{}}}},
    };
    for (const auto& c : cases) {
        TemplateTokenConverter converter{.AllowExpressions = c.expressions, .StringKeyedMaps = c.stringKeys};
        auto raw = converter.ToRawObject(decode(c.json));
        ASSERT_TRUE(raw) << c.json << ": " << raw.error().Message();
        EXPECT_EQ(*raw, c.want) << c.json << " gave " << raw->String();
    }
}

TEST(TemplateTokenConvert, ConversionErrors) {
    struct Case {
        std::string json;
        bool expressions;
        bool stringKeys;
        std::string message;
    };
    // Expressions and directives fail when they are not allowed. kNull, which "null" decodes to
    // with type 7, and other unlisted types fail and name the number. With string keys, a number,
    // boolean or sequence key fails and is printed in a short form such as [a b]. An error deep
    // inside a sequence's map comes out unchanged.
    const Case cases[] = {
        {R"({"type":3,"expr":"github.sha"})", false, false, "expressions are not allowed: github.sha"},
        {R"({"type":4,"directive":"insert"})", false, false, "directives are not allowed: insert"},
        {"null", true, false, "unexpected TemplateToken type: 7"},
        {R"({"type":8})", true, false, "unexpected TemplateToken type: 8"},
        {R"({"type":-1})", true, true, "unexpected TemplateToken type: -1"},
        {R"({"type":2,"map":[{"key":1.5,"value":"v"}]})", true, true, "unexpected key type 1.5"},
        {R"({"type":2,"map":[{"key":true,"value":"v"}]})", true, true, "unexpected key type true"},
        {R"({"type":2,"map":[{"key":{"type":1,"seq":["a","b"]},"value":"v"}]})", true, true,
         "unexpected key type [a b]"},
        {R"({"type":1,"seq":["a",{"type":2,"map":[{"key":"k","value":{"type":9}}]}]})", true, false,
         "unexpected TemplateToken type: 9"},
    };
    for (const auto& c : cases) {
        TemplateTokenConverter converter{.AllowExpressions = c.expressions, .StringKeyedMaps = c.stringKeys};
        auto raw = converter.ToRawObject(decode(c.json));
        ASSERT_FALSE(raw) << c.json << " gave " << raw->String();
        EXPECT_EQ(raw.error().Message(), c.message) << c.json;
    }
}

TEST(TemplateTokenConvert, TheTokensOwnMethodsUseTheirSwitches) {
    // The token's ToRawObject keeps expressions and gives ordered pairs, while ToJSONRawObject
    // gives a string-keyed map. A number key therefore passes the first and fails the second.
    auto token = decode(R"({"type":2,"map":[{"key":"k","value":{"type":3,"expr":"x"}}]})");
    auto raw = token.ToRawObject();
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, (RawValue::Pairs{{"k", "${{x}}"}}));
    auto json = token.ToJSONRawObject();
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, stringMap({{"k", "${{x}}"}}));

    auto numberKey = decode(R"({"type":2,"map":[{"key":3,"value":"v"}]})");
    EXPECT_TRUE(numberKey.ToRawObject());
    ASSERT_FALSE(numberKey.ToJSONRawObject());
    EXPECT_EQ(numberKey.ToJSONRawObject().error().Message(), "unexpected key type 3");
}

TEST(TemplateTokenConvert, FromRawObject) {
    struct Case {
        RawValue raw;
        bool expressions;
        std::string wantJSON;  // the token expected, as decoding this gives it
    };
    // When expressions are allowed, a string that is exactly one ${{ }} becomes a bare expression,
    // and mixed text is joined through format('a {0}', x). The name insert becomes a directive,
    // and an unclosed "${{ x" stays a literal. Lists, maps and pairs become sequence and map
    // tokens.
    const Case cases[] = {
        {1.5, true, "1.5"},
        {true, true, "true"},
        {"plain", true, R"("plain")"},
        {"a ${{ x }}", true, R"j({"type":3,"expr":"format('a {0}', x)"})j"},
        {"${{ x }}", true, R"({"type":3,"expr":"x"})"},
        {"${{ insert }}", true, R"({"type":4,"directive":"insert"})"},
        {"${{ x }}", false, R"("${{ x }}")"},
        {"${{ x", true, R"("${{ x")"},
        {RawValue::List{"a", false}, true, R"({"type":1,"seq":["a",false]})"},
        {stringMap({{"k", 2.0}}), true, R"({"type":2,"map":[{"key":"k","value":2}]})"},
        {RawValue::Pairs{{1.0, "${{ v }}"}}, true, R"({"type":2,"map":[{"key":1,"value":{"type":3,"expr":"v"}}]})"},
    };
    for (const auto& c : cases) {
        TemplateTokenConverter converter{.AllowExpressions = c.expressions};
        auto token = converter.FromRawObject(c.raw);
        ASSERT_TRUE(token) << c.raw.String() << ": " << token.error().Message();
        EXPECT_EQ(*token, decode(c.wantJSON)) << c.raw.String() << " gave " << common::json::Marshal(*token);
    }
}

TEST(TemplateTokenConvert, FromRawObjectFailsAndLeavesTheTokenAlone) {
    RawValue deep = RawValue::List{};
    // Wrapping the empty list kMaxValueDepth times gives kMaxValueDepth+1 levels, one past the
    // limit.
    for (int i = 1; i <= kMaxValueDepth; ++i) deep = RawValue::List{std::move(deep)};
    // Null has no token type, the deep list is over the limit, "}} ${{ abc" leaves an expression
    // open, and an unmatched quote inside ${{ }} leaves a string open. The failing row sits inside
    // a list, so errors from nested elements surface too.
    const std::pair<RawValue, std::string> cases[] = {
        {nullptr, "unexpected TemplateToken type: <nil>"},
        {deep, "value is nested deeper than 256 levels"},
        {"}} ${{ abc", "unclosed expression."},
        {RawValue::List{"ok", "${{ 'x }}"}, "unclosed string."},
    };
    for (const auto& [raw, message] : cases) {
        auto token = decode(R"({"type":0,"lit":"before"})");
        auto status = token.FromRawObject(raw);
        ASSERT_FALSE(status) << raw.String();
        EXPECT_EQ(status.error().Message(), message);
        // After each failure the token still holds its earlier literal.
        EXPECT_EQ(token.Lit, "before");
    }
}

// A short text of a node tree: "quoted" scalars, plain ones as they are,
// [a,b] sequences and {k:v} mappings.
std::string describe(const common::yaml::Node& node) {
    using common::yaml::NodeKind;
    std::string out;
    switch (node.Kind) {
    case NodeKind::Scalar:
        return node.Style == common::yaml::NodeStyle::DoubleQuoted ? "\"" + node.Value + "\"" : node.Value;
    case NodeKind::Sequence:
        for (const auto& child : node.Children) out += (out.empty() ? "" : ",") + describe(child);
        return "[" + out + "]";
    case NodeKind::Mapping:
        // Mapping children alternate key and value, so pairs are read two at a time; an odd
        // trailing child is skipped.
        for (std::size_t i = 0; i + 1 < node.Children.size(); i += 2) {
            out += (out.empty() ? "" : ",") + describe(node.Children[i]) + ":" + describe(node.Children[i + 1]);
        }
        return "{" + out + "}";
    default: return "?";
    }
}

TEST(TemplateTokenConvert, ToYamlNode) {
    // Strings become double-quoted scalars, with expressions, directives and literals that contain
    // "${{" wrapped as in ToRawObject. Booleans, numbers and null are plain scalars. Numbers take
    // a short form, so 1e6 is written 1e+06 and 0.00001 is written 1e-05. Map keys may be
    // non-strings, such as 2.
    const std::pair<std::string, std::string> cases[] = {
        {R"("abc")", R"("abc")"},
        {R"("it's ${{ x }}")", R"("${{ 'it''s ${{ x }}' }}")"},
        {R"({"type":3,"expr":"matrix.os"})", R"("${{matrix.os}}")"},
        {R"({"type":4,"directive":"insert"})", R"("${{insert}}")"},
        {"true", "true"},
        {"3", "3"},
        {"1.5", "1.5"},
        {"1e6", "1e+06"},
        {"0.00001", "1e-05"},
        {"null", "null"},
        {R"({"type":1,"seq":["a",2,null]})", R"(["a",2,null])"},
        {R"({"type":2,"map":[{"key":"b","value":1},{"key":2,"value":false}]})", R"({"b":1,2:false})"},
    };
    for (const auto& [json, want] : cases) {
        auto node = decode(json).ToYamlNode();
        ASSERT_TRUE(node) << json << ": " << node.error().Message();
        EXPECT_EQ(describe(*node), want) << json;
    }
}

TEST(TemplateTokenConvert, ToYamlNodeCopiesPositionsAndWritesReadableYaml) {
    auto token = decode(R"({"type":2,"line":4,"col":3,"map":[{"key":{"type":0,"lit":"image","line":4,"col":3},)"
                        R"j("value":{"type":3,"expr":"format('node:{0}', matrix.node)","line":4,"col":10}},)j"
                        R"({"key":"ports","value":{"type":1,"seq":[8080,"80:80"]}}]})");
    auto node = token.ToYamlNode();
    ASSERT_TRUE(node);
    // Positions given on a token are copied to its node. Children alternate key and value, so
    // Children[1] is the value of "image", and Children[2] is the "ports" key, whose token had no
    // position.
    EXPECT_EQ(node->Line, 4);
    EXPECT_EQ(node->Column, 3);
    EXPECT_EQ(node->Children[1].Line, 4);
    EXPECT_EQ(node->Children[1].Column, 10);
    EXPECT_EQ(node->Children[2].Line, 0);  // no position given

    // The emitted text is parsed again. The expression reads back as its ${{ }} text, 8080 reads
    // back with an int tag, and "80:80" keeps a str tag.
    auto text = common::yaml::Emit(*node);
    ASSERT_TRUE(text) << text.error().Message();
    auto reread = common::yaml::ParseDocument(*text);
    ASSERT_TRUE(reread) << *text;
    // The parser may return a Document node around the root; if so, its first child is used.
    const auto& root = reread->Kind == common::yaml::NodeKind::Document ? reread->Children.at(0) : *reread;
    const auto* image = root.Find("image");
    ASSERT_NE(image, nullptr) << *text;
    EXPECT_EQ(image->Value, "${{format('node:{0}', matrix.node)}}");
    const auto* ports = root.Find("ports");
    ASSERT_NE(ports, nullptr) << *text;
    EXPECT_EQ(ports->Children.at(0).ShortTag(), "!!int");
    EXPECT_EQ(ports->Children.at(1).ShortTag(), "!!str");
}

TEST(TemplateTokenConvert, ToYamlNodeErrors) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":11})", "unexpected TemplateToken type: 11"},
        {R"({"type":1,"seq":[{"type":-2}]})", "unexpected TemplateToken type: -2"},
    };
    for (const auto& [json, message] : cases) {
        auto node = decode(json).ToYamlNode();
        ASSERT_FALSE(node) << json;
        EXPECT_EQ(node.error().Message(), message);
    }
    // With expressions not allowed, expression and directive tokens fail, but a literal that only
    // looks like an expression is passed through unchanged.
    TemplateTokenConverter noExpressions{.AllowExpressions = false, .StringKeyedMaps = true};
    auto node = noExpressions.ToYamlNode(decode(R"({"type":3,"expr":"x"})"));
    ASSERT_FALSE(node);
    EXPECT_EQ(node.error().Message(), "expressions are not allowed: x");
    node = noExpressions.ToYamlNode(decode(R"({"type":4,"directive":"insert"})"));
    ASSERT_FALSE(node);
    EXPECT_EQ(node.error().Message(), "directives are not allowed: insert");
    node = noExpressions.ToYamlNode(decode(R"("${{ kept }}")"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->Value, "${{ kept }}");
}

}  // namespace
}  // namespace skerrow::protocol
