/*
 * Tests the built-in functions with the same table helper: each expression is evaluated against
 * the shared contexts and compared with a kind-and-JSON string or an error message. The functions
 * covered are contains, startsWith and endsWith, format, join, toJSON, fromJSON and case. The
 * cases include argument-count errors found before evaluation, case-insensitive matching on
 * non-ASCII text, conversion of numbers to text, and the limit on JSON depth. One test checks that
 * literal format strings and the same strings computed at run time behave alike.
 */
#include "quern/expr/functions.h"

#include <gtest/gtest.h>

#include "eval_support.h"

namespace quern::expr {
namespace {

using testing::ExpectEvalCases;

// On an array, contains looks for an element equal to the needle under loose equality: '2' and ' 2
// ' match the number 2, and 'a' matches "A". A nested array never matches by content, and objects
// are not searched. On other values both arguments become text and are searched without regard to
// case, so null contains '' and 123 contains 23. The escaped-byte rows check case folding on
// non-ASCII text, including pairs that must not match. The long rows repeat a prefix that partly
// matches the needle before the real match. The last row shows the argument count is checked even
// behind a false &&.
TEST(FunctionsTest, Contains) {
    ExpectEvalCases({
        {R"(contains(fromJSON('["A","b"]'), 'a'))", "Boolean true"},
        {"contains(fromJSON('[1,2]'), '2')", "Boolean true"},
        {"contains(fromJSON('[1,2]'), ' 2 ')", "Boolean true"},
        {"contains(fromJSON('[1,2]'), 3)", "Boolean false"},
        {"contains(fromJSON('[[1]]'), fromJSON('[1]'))", "Boolean false"},
        {R"(contains(fromJSON('{"a":1}'), 'a'))", "Boolean false"},
        {"contains('Hello', 'LL')", "Boolean true"},
        {"contains('Hello', 'x')", "Boolean false"},
        {"contains('abc', '')", "Boolean true"},
        {"contains(null, '')", "Boolean true"},
        {"contains(123, 23)", "Boolean true"},
        {"contains(true, 'RU')", "Boolean true"},
        {"contains('\xC3\x84pfel', '\xC3\xA4P')", "Boolean true"},
        {"contains('\xCE\xA3\xCE\x91\xCE\xA3', '\xCF\x82')", "Boolean true"},
        {"contains('\xCE\xA3\xCE\x91\xCE\xA3', '\xCF\x83')", "Boolean true"},
        {"contains('\xCF\x83\xCE\xB1\xCF\x82', '\xCE\xA3')", "Boolean true"},
        {"contains('\xCE\x91\xCE\xA3 \xCE\x91', '\xCF\x82 ')", "Boolean true"},
        {"contains('\xC4\xB0stanbul', 'i')", "Boolean true"},
        {"contains('\xC4\xB1', 'I')", "Boolean false"},
        {"contains('\xC3\x9F', 'SS')", "Boolean false"},
        {"contains('a Array b', fromJSON('[]'))", "Boolean false"},
        {"contains('xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab', 'XXXXXXXXXXXXXXXXXXXXAB')", "Boolean true"},
        {"contains('xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab', 'XXXXXXXXXXXXXXXXXXXXAC')", "Boolean false"},
        {"contains()", "error: Too few parameters supplied: 'contains'"},
        {"contains('a')", "error: Too few parameters supplied: 'contains'"},
        {"contains('abc', 'b', 1)", "error: Too many parameters supplied: 'contains'"},
        {"false && contains('abc', 'b', undefined_name)", "error: Too many parameters supplied: 'contains'"},
    });
}

// Both functions convert their arguments to text (1.5 ends with '.5') and compare without regard
// to case. An empty prefix matches, and a needle longer than the text fails. An object or array
// argument gives false even where its display text would match, as with 'Object' or '' on an
// array. Error messages keep the function name as written (EndsWith).
TEST(FunctionsTest, StartsWithAndEndsWith) {
    ExpectEvalCases({
        {"startsWith('Hello', 'he')", "Boolean true"},
        {"startsWith('Hello', 'lo')", "Boolean false"},
        {"startsWith('a', '')", "Boolean true"},
        {"startsWith(github.ref, 'refs/heads/')", "Boolean true"},
        {"endsWith('Hello', 'LO')", "Boolean true"},
        {"endsWith(1.5, '.5')", "Boolean true"},
        {"endsWith('abc', 'abcd')", "Boolean false"},
        {"startsWith('\xC4\xB0stanbul', 'i')", "Boolean false"},
        {"startsWith('\xC4\xB1"
         "b', 'I')",
         "Boolean false"},
        {"endsWith('\xCE\xA3\xCE\x91\xCE\xA3', '\xCF\x82')", "Boolean true"},
        {"startsWith('stra\xC3\x9F"
         "e', 'STRASS')",
         "Boolean true"},
        {"startsWith('Object', fromJSON('{}'))", "Boolean false"},
        {"endsWith(fromJSON('[]'), '')", "Boolean false"},
        {"startsWith('x')", "error: Too few parameters supplied: 'startsWith'"},
        {"endsWith()", "error: Too few parameters supplied: 'endsWith'"},
        {"EndsWith('a', 'b', 'c')", "error: Too many parameters supplied: 'EndsWith'"},
    });
}

// {n} is replaced by the text of the argument after the format string at position n, and doubled
// braces give literal ones. Anything after a colon in a slot is ignored ({1:x}, {0:}). Numbers are
// rounded to 15 decimal places (1.23456789012345678 gives 1.234567890123457) and use exponent form
// from 1e21 up and for 1e-7. -0 prints as 0, null prints empty, and objects and arrays print as
// their kind name. Malformed slots, stray braces and an oversized index report the whole format
// string; a well-formed index with no argument reports just that index.
TEST(FunctionsTest, Format) {
    ExpectEvalCases({
        {"format('{0} and {{literal}} {1:x}', 'a', 'b')", R"(String "a and {literal} b")"},
        {"format('{0}-{1}', github.ref, matrix.os)", R"(String "refs/heads/main-linux")"},
        {"format('{0}{0}{1}', 'x', 1)", R"(String "xx1")"},
        {"format('}}{{')", R"(String "}{")"},
        {"format('{{0}}', 'a')", R"(String "{0}")"},
        {"format('{0:}', 'a')", R"(String "a")"},
        {"format('{0}', 1e15)", R"(String "1000000000000000")"},
        {"format('{0}', 1e21)", R"(String "1e+21")"},
        {"format('{0}', 0.5)", R"(String "0.5")"},
        {"format('{0}', 0.0000001)", R"(String "1e-7")"},
        {"format('{0}', 1.23456789012345678)", R"(String "1.234567890123457")"},
        {"format('{0}', -0)", R"(String "0")"},
        {"format('{0}|{1}', Infinity, -Infinity)", R"(String "Infinity|-Infinity")"},
        {"format('{0}', NaN)", R"(String "NaN")"},
        {R"(format('{0}|{1}|{2}|{3}', null, true, fromJSON('{"b":[1,true],"a":null}'), github.event.commits))",
         R"(String "|true|Object|Array")"},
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
        {"format()", "error: Too few parameters supplied: 'format'"},
    });
}

// A literal format string is split when the expression is parsed; the same
// string computed at evaluation is split then. Both give the same text or
// the same error, escaped braces, unused and repeated slots, missing
// arguments and bad strings alike.
TEST(FunctionsTest, LiteralAndComputedFormatStringsAgree) {
    // Each string is tried with zero, one and two arguments, which covers missing arguments,
    // unused arguments and malformed strings.
    const std::string_view formats[] = {
        "{0}-{1}", "{{{0}}}", "}}{{", "{1}{{{0}}}}}", "{0:x}{0}", "plain", "",          "{1}",     "{0}{5}{",
        "{0}{",    "{",       "}",    "a}b",          "{0x}",     "{ 0}",  "{1}{0}{1}", "x{{0}}y",
    };
    for (auto format : formats) {
        for (std::string_view args : {"", ", 'a'", ", 'a', 2"}) {
            const std::string literal = "format('" + std::string(format) + "'" + std::string(args) + ")";
            // The inner format substitutes the string verbatim, since braces inside an argument
            // are not interpreted, so the outer call receives the same format string but only at
            // evaluation time.
            const std::string computed = "format(format('{0}', '" + std::string(format) + "')" + std::string(args) +
                                         ")";
            // The uppercase name is compared with the computed form too, so the name's case must
            // not change which results or errors appear.
            const std::string upper = "FORMAT('" + std::string(format) + "'" + std::string(args) + ")";
            EXPECT_EQ(testing::EvalShow(literal), testing::EvalShow(computed)) << literal;
            EXPECT_EQ(testing::EvalShow(upper), testing::EvalShow(computed)) << upper;
        }
    }
    // These rows fix the shared results themselves. With {0}{5}{, the out-of-range slot is
    // reported before the trailing stray brace is reached, while {0}{ with one argument is
    // reported as an invalid string.
    ExpectEvalCases({
        {"format('{1}{{{0}}}}}', 'a', 'b')", R"(String "b{a}}")"},
        {"format('{0}{5}{', 'a')", "error: argument index 5 out of range"},
        {"format('{0}{', 'a')", "error: invalid format string: {0}{"},
        {"format('{1}{0}{1}', github.ref, matrix.os)", R"(String "linuxrefs/heads/mainlinux")"},
    });
}

// join puts each array element's text between separators. The separator defaults to ',' when
// omitted or given as an array, null joins with nothing, and a number is converted (a0b). Nested
// arrays and objects appear as their kind names and null as empty. A whole object gives "", a
// string or number comes back as its own text, and null gives "".
TEST(FunctionsTest, Join) {
    ExpectEvalCases({
        {"join(fromJSON('[1,true,null]'))", R"(String "1,true,")"},
        {R"(join(fromJSON('["a","b"]'), ' | '))", R"(String "a | b")"},
        {R"(join(fromJSON('["a","b"]'), null))", R"(String "ab")"},
        {R"(join(fromJSON('["a","b"]'), 0))", R"(String "a0b")"},
        {R"(join(fromJSON('["a","b"]'), fromJSON('[]')))", R"(String "a,b")"},
        {R"(join(fromJSON('[[1,2],{"k":1},-0,1e21]'), ';'))", R"(String "Array;Object;0;1e+21")"},
        {"join(github.event.commits.*.id)", R"(String "a,b")"},
        {"join(fromJSON('[]'))", R"(String "")"},
        {R"(join(fromJSON('{"a":1}')))", R"(String "")"},
        {"join('abc', '-')", R"(String "abc")"},
        {"join(1.5)", R"(String "1.5")"},
        {"join(null)", R"(String "")"},
        {"join()", "error: Too few parameters supplied: 'join'"},
        {"join(fromJSON('[1,2]'), ',', 'x')", "error: Too many parameters supplied: 'join'"},
    });
}

// toJSON writes JSON indented by two spaces, keeps object keys in source order (b before a), and
// writes empty containers as {} and []. Star results come out as ordinary arrays, and '<', '>' and
// '&' are not escaped. NaN and the infinities cannot be written and fail.
TEST(FunctionsTest, ToJson) {
    ExpectEvalCases({
        {R"(toJSON(fromJSON('{"b":[1,2],"a":{},"c":[]}')))",
         R"(String "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"a\": {},\n  \"c\": []\n}")"},
        {"toJSON(github.event.commits.*.id)", R"(String "[\n  \"a\",\n  \"b\"\n]")"},
        {"toJSON('<a&b>')", R"(String "\"<a&b>\"")"},
        {"toJSON(null)", R"(String "null")"},
        {"toJSON(true)", R"(String "true")"},
        {"toJSON(-0)", R"(String "0")"},
        {"toJSON(0.0000001)", R"(String "1e-7")"},
        {"toJSON(1e21)", R"(String "1e+21")"},
        {"toJSON(0.1)", R"(String "0.1")"},
        {R"(toJSON(fromJSON('{"z":1,"y":{"x":2,"w":3}}').y))", R"(String "{\n  \"x\": 2,\n  \"w\": 3\n}")"},
        {"toJson(NaN)", "error: json: unsupported value: NaN"},
        {"toJson(-Infinity)", "error: json: unsupported value: -Infinity"},
        {"toJson()", "error: Too few parameters supplied: 'toJson'"},
        {"toJson(1, 2)", "error: Too many parameters supplied: 'toJson'"},
    });
}

TEST(FunctionsTest, ToJsonEscapesStrings) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t\x01\x1f\x7f", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
        {"<>&", R"("<>&")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"bad\xFF\xC3(\xED\xA0\x80", R"("bad\ufffd\ufffd(\ufffd\ufffd\ufffd")"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToJSONText(Value(c.text)).value_or("?"), c.want) << c.text;
}

// Numbers become doubles, so an integer beyond double precision is printed as the nearest double.
// Key lookup ignores case. When keys repeat, the last value wins but the key keeps its first
// position, so b stays ahead of a with value 3. A non-text argument is converted to text and
// parsed (5). Errors distinguish incomplete input, bad syntax and trailing data.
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
        {R"(toJSON(fromJSON('{"b":1,"a":2,"b":3}')))", R"(String "{\n  \"b\": 3,\n  \"a\": 2\n}")"},
        {"fromJson(5)", "Number 5"},
        {"fromJson('[1,{\"b\":[null]}]')", R"(Array [1,{"b":[null]}])"},
        {"fromJson('[')", "error: json: invalid document: incomplete JSON"},
        {"fromJson('')", "error: json: invalid document: incomplete JSON"},
        {"fromJson('{a:1}')", "error: json: invalid document: syntax error"},
        {"fromJson('1 2')", "error: json: invalid document: extra data"},
        {"fromJson()", "error: Too few parameters supplied: 'fromJson'"},
    });
    // A deep document fails instead of exhausting the stack; a wide one is fine.
    std::string deep(100000, '[');
    // 100000 opening brackets exceed the parser's nesting limit and fail with "too deep".
    EXPECT_EQ(testing::EvalShow("fromJson('" + deep + "')"), "error: json: invalid document: too deep");
    std::string wide = "[";
    // This array is wide but only three levels deep. .*.a gives each member's [1], [0] is applied
    // to every member, and join with '' concatenates 100000 ones.
    for (int i = 0; i < 100000; ++i) wide += i == 0 ? "{\"a\":[1]}" : ",{\"a\":[1]}";
    wide += "]";
    EXPECT_EQ(testing::EvalShow("join(fromJson('" + wide + "').*.a[0], '')"),
              "String \"" + std::string(100000, '1') + "\"");
}

// case reads condition and value pairs followed by a default, and returns the value paired with
// the first true condition. Later conditions and the other values are not evaluated. Conditions
// must already be Booleans, so 1 and 'true' fail rather than being converted. At least three
// arguments are needed and the count must be odd, which the parameter check and a separate error
// enforce.
TEST(FunctionsTest, Case) {
    ExpectEvalCases({
        {"case(true, 'a', 'b')", R"(String "a")"},
        {"case(false, 'a', 'b')", R"(String "b")"},
        {"case(1 == 1, 'eq', 'ne')", R"(String "eq")"},
        {"case(false, 'a', true, 'b', 'c')", R"(String "b")"},
        {"case(false, undefined_name, true, 'b', 'c')", R"(String "b")"},  // other values are never evaluated
        {"case(true, 'a', undefined_name, 'b', 'c')", R"(String "a")"},    // nor later conditions
        {"case(1, 'a', 'b')", "error: case function conditions must evaluate to boolean"},
        {"case('true', 'a', 'b')", "error: case function conditions must evaluate to boolean"},
        {"case(true, 'a')", "error: Too few parameters supplied: 'case'"},
        {"case(true, 'a', 'b', 'c')", "error: case function requires an odd number of arguments"},
        {"case('x')", "error: Too few parameters supplied: 'case'"},
    });
}

}  // namespace
}  // namespace quern::expr
