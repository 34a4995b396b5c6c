#include "quern/expr/functions.h"

#include <gtest/gtest.h>

#include "eval_support.h"

namespace quern::expr {
namespace {

using testing::ExpectEvalCases;

TEST(FunctionsTest, Contains) {
    ExpectEvalCases({
        {"contains(fromJson('[\"A\",\"b\"]'), 'a')", "Boolean true"},
        {"contains(fromJson('[1,2]'), '2')", "Boolean true"},
        {"contains(fromJson('[1,2]'), 3)", "Boolean false"},
        {"contains(fromJson('[[1]]'), fromJson('[1]'))", "Boolean false"},
        {"contains(fromJson('{\"a\":1}'), 'a')", "Boolean false"},
        {"contains('Hello', 'LL')", "Boolean true"},
        {"contains('Hello', 'x')", "Boolean false"},
        {"contains('abc', '')", "Boolean true"},
        {"contains(null, '')", "Boolean true"},
        {"contains(123, 23)", "Boolean true"},
        {"contains(true, 'RU')", "Boolean true"},
        {"contains('\xC3\x84pfel', '\xC3\xA4P')", "Boolean true"},
        {"contains('xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab', 'XXXXXXXXXXXXXXXXXXXXAB')", "Boolean true"},
        {"contains('xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab', 'XXXXXXXXXXXXXXXXXXXXAC')", "Boolean false"},
        {"contains()", "error: contains function requires at least 2 arguments, got 0"},
        {"contains('a')", "error: contains function requires at least 2 arguments, got 1"},
        {"contains('abc', 'b', undefined_name)", "Boolean true"},  // extra arguments are ignored
    });
}

TEST(FunctionsTest, StartsWithAndEndsWith) {
    ExpectEvalCases({
        {"startsWith('Hello', 'he')", "Boolean true"},
        {"startsWith('Hello', 'lo')", "Boolean false"},
        {"startsWith('a', '')", "Boolean true"},
        {"startsWith(github.ref, 'refs/heads/')", "Boolean true"},
        {"endsWith('Hello', 'LO')", "Boolean true"},
        {"endsWith(1.5, '.5')", "Boolean true"},
        {"endsWith('abc', 'abcd')", "Boolean false"},
        {"startsWith('x')", "error: startsWith function requires at least 2 arguments, got 1"},
        {"endsWith()", "error: endsWith function requires at least 2 arguments, got 0"},
    });
}

TEST(FunctionsTest, Format) {
    ExpectEvalCases({
        {"format('{0} and {{literal}} {1:x}', 'a', 'b')", R"(String "a and {literal} b")"},
        {"format('{0}-{1}', github.ref, matrix.os)", R"(String "refs/heads/main-linux")"},
        {"format('{0}{0}{1}', 'x', 1)", R"(String "xx1")"},
        {"format('}}{{')", R"(String "}{")"},
        {"format('{{0}}', 'a')", R"(String "{0}")"},
        {"format('{0:}', 'a')", R"(String "a")"},
        {"format('{0}', 1e15)", R"(String "1e+15")"},
        {"format('{0}', 0.5)", R"(String "0.5")"},
        {"format('{0}|{1}|{2}', null, true, fromJson('{\"b\":[1,true],\"a\":null}'))",
         R"(String "|true|map[a:null b:[1 true]]")"},
        {"format(1)", R"(String "1")"},
        {"format('plain')", R"(String "plain")"},
        {"format('{}')", "error: invalid format string: {}"},
        {"format('{a}')", "error: invalid format string: {a}"},
        {"format('a}b')", "error: invalid format string: a}b"},
        {"format('{0', 'a')", "error: invalid format string: {0"},
        {"format('{0x}', 'a')", "error: invalid format string: {0x}"},
        {"format('{', 'a')", "error: invalid format string: {"},
        {"format('{99999999999999999999999}', 'a')", "error: invalid format string: {99999999999999999999999}"},
        {"format('{1}', 'a')", "error: argument index 1 out of range"},
        {"format()", "error: format function requires at least 1 argument, got 0"},
    });
}

TEST(FunctionsTest, Join) {
    ExpectEvalCases({
        {"join(fromJson('[1,true,null]'))", R"(String "1,true,")"},
        {"join(fromJson('[\"a\",\"b\"]'), ' | ')", R"(String "a | b")"},
        {"join(fromJson('[\"a\",\"b\"]'), null)", R"(String "ab")"},
        {"join(fromJson('[[1,2],{\"k\":1}]'), ';')", R"(String "[1 2];map[k:1]")"},
        {"join(github.event.commits.*.id)", R"(String "a,b")"},
        {"join(fromJson('[]'))", R"(String "")"},
        {"join(fromJson('{\"a\":1}'))", R"(String "")"},
        {"join('abc', '-')", R"(String "abc")"},
        {"join(1.5)", R"(String "1.5")"},
        {"join(null)", R"(String "")"},
        {"join()", "error: join function requires at least 1 argument, got 0"},
    });
}

TEST(FunctionsTest, ToJson) {
    ExpectEvalCases({
        {"toJson(fromJson('{\"b\":[1,2],\"a\":{},\"c\":[]}'))",
         R"(String "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": []\n}")"},
        {"toJson(github.event.commits.*.id)", R"(String "[\n  \"a\",\n  \"b\"\n]")"},
        {"toJson('<a&b>')", R"(String "\"\\u003ca\\u0026b\\u003e\"")"},
        {"toJson(null)", R"(String "null")"},
        {"toJson(true)", R"(String "true")"},
        {"toJson(0.0000001)", R"(String "1e-7")"},
        {"toJson(1e21)", R"(String "1e+21")"},
        {"toJson(NaN)", "error: json: unsupported value: NaN"},
        {"toJson(-Infinity)", "error: json: unsupported value: -Inf"},
        {"toJson()", "error: toJson function requires at least 1 argument, got 0"},
    });
}

TEST(FunctionsTest, ToJsonEscapesStrings) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t\x01\x1f\x7f", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
        {"<>&", R"("\u003c\u003e\u0026")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"bad\xFF\xC3(\xED\xA0\x80", R"("bad\ufffd\ufffd(\ufffd\ufffd\ufffd")"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToJSONText(Value(c.text)).value_or("?"), c.want) << c.text;
}

TEST(FunctionsTest, FromJson) {
    ExpectEvalCases({
        {"fromJson('1')", "Number 1"},
        {"fromJson('-1.5e3')", "Number -1500"},
        {"fromJson('18446744073709551615')", "Number 18446744073709552000"},
        {"fromJson(' \"x\" ')", R"(String "x")"},
        {"fromJson('null')", "Null null"},
        {"fromJson('true')", "Boolean true"},
        {"fromJson('{\"A\":1}').a", "Number 1"},
        {"fromJson('{\"a\":1,\"a\":2}').a", "Number 2"},
        {"fromJson(5)", "Number 5"},
        {"fromJson('[1,{\"b\":[null]}]')", R"(Array [1,{"b":[null]}])"},
        {"fromJson('[')", "error: json: invalid document: incomplete JSON"},
        {"fromJson('')", "error: json: invalid document: incomplete JSON"},
        {"fromJson('{a:1}')", "error: json: invalid document: syntax error"},
        {"fromJson('1 2')", "error: json: invalid document: extra data"},
        {"fromJson()", "error: fromJson function requires at least 1 argument, got 0"},
    });
    // A deep document fails instead of exhausting the stack; a wide one is fine.
    std::string deep(100000, '[');
    EXPECT_EQ(testing::EvalShow("fromJson('" + deep + "')"), "error: json: invalid document: too deep");
    std::string wide = "[";
    for (int i = 0; i < 100000; ++i) wide += i == 0 ? "{\"a\":[1]}" : ",{\"a\":[1]}";
    wide += "]";
    EXPECT_EQ(testing::EvalShow("join(fromJson('" + wide + "').*.a[0], '')"),
              "String \"" + std::string(100000, '1') + "\"");
}

TEST(FunctionsTest, Case) {
    ExpectEvalCases({
        {"case(true, 'a', 'b')", R"(String "a")"},
        {"case(false, 'a', 'b')", R"(String "b")"},
        {"case(1 == 1, 'eq', 'ne')", R"(String "eq")"},
        {"case(false, 'a', true, 'b', 'c')", R"(String "b")"},
        {"case('x')", R"(String "x")"},
        {"case(false, undefined_name, true, 'b', 'c')", R"(String "b")"},  // other values are never evaluated
        {"case(true, 'a', undefined_name, 'b', 'c')", R"(String "a")"},    // nor later conditions
        {"case(1, 'a', 'b')", "error: case function conditions must evaluate to boolean"},
        {"case('true', 'a', 'b')", "error: case function conditions must evaluate to boolean"},
        {"case(true, 'a')", "error: case function requires an odd number of arguments"},
        {"case()", "error: case function requires an odd number of arguments"},
    });
}

}  // namespace
}  // namespace quern::expr
