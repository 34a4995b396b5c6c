// Coercion, equality and ordering of values, through the operators.
#include <gtest/gtest.h>

#include "eval_support.h"

namespace quern::expr {
namespace {

using testing::ExpectEvalCases;

// null, false, 0, empty text and blank text are all equal. When text meets a number, the text is
// converted to a number. Surrounding blanks are ignored, and 0x, 0X, 0o and 0b prefixes are
// accepted, but only without a sign. Exponents and a leading or trailing point are accepted, and
// Infinity must be spelled exactly that way. Other text, such as '1_000', equals no number. A
// boolean compared with text also goes through numbers, so true does not equal 'true'.
TEST(CompareTest, Equality) {
    // Two texts compare case-insensitively through full upper-case mappings, and a dotted or
    // dotless i keeps its own form. Arrays and objects equal nothing, not even themselves, and NaN
    // equals nothing, including NaN.
    ExpectEvalCases({
        {"null == null", "Boolean true"},
        {"null == 0", "Boolean true"},
        {"null == ''", "Boolean true"},
        {"'' == null", "Boolean true"},
        {"'' == false", "Boolean true"},
        {"false == 0", "Boolean true"},
        {"true == 1", "Boolean true"},
        {"true == 'true'", "Boolean false"},
        {"'abc' == 'ABC'", "Boolean true"},
        {"'1' == 1", "Boolean true"},
        {"'1.0' == 1", "Boolean true"},
        {"' 1 ' == 1", "Boolean true"},  // blanks around a number are ignored
        {"'  ' == 0", "Boolean true"},   // blank text is 0
        {"'' == 0", "Boolean true"},
        {"' ' == false", "Boolean true"},
        {"'0x10' == 16", "Boolean true"},
        {"'0XFF' == 255", "Boolean true"},
        {"'0o10' == 8", "Boolean true"},
        {"'0b11' == 3", "Boolean true"},
        {"'-0x10' == -16", "Boolean false"},  // no sign before a base
        {"'1.2E+2' == 120", "Boolean true"},
        {"'.5' == 0.5", "Boolean true"},
        {"'5.' == 5", "Boolean true"},
        {"'Infinity' == Infinity", "Boolean true"},
        {"'-Infinity' == -Infinity", "Boolean true"},
        {"'infinity' == Infinity", "Boolean false"},  // written as the language writes it
        {"'x' == 0", "Boolean false"},
        {"'1_000' == 1000", "Boolean false"},
        {"NaN == NaN", "Boolean false"},
        {"NaN != NaN", "Boolean true"},
        {"'NaN' == NaN", "Boolean false"},
        {"-0 == 0", "Boolean true"},
        {"'\xC3\x84\xC3\x96' == '\xC3\xA4\xC3\xB6'", "Boolean true"},
        {"'\xC3\x9F' == 'SS'", "Boolean true"},             // full upper-case mappings: ß is SS
        {"'\xC3\x9F' == '\xE1\xBA\x9E'", "Boolean false"},  // ... and not ẞ
        {"'\xEF\xAC\x80' == 'FF'", "Boolean true"},
        {"'\xC5\xBF' == 's'", "Boolean true"},
        {"'K' == 'k'", "Boolean true"},
        {"'\xCE\xA3' == '\xCF\x82'", "Boolean true"},
        {"'\xCF\x83' == '\xCF\x82'", "Boolean true"},
        {"'\xCE\xA3\xCE\x91\xCE\xA3' == '\xCF\x83\xCE\xB1\xCF\x82'", "Boolean true"},  // every sigma is Σ
        {"'\xC4\xB0' == 'i'", "Boolean false"},                                        // İ stays İ
        {"'I' == '\xC4\xB1'", "Boolean false"},                                        // and ı stays ı
        {"'i' == '\xC4\xB1'", "Boolean false"},
        {"'\xC4\xB1' == '\xC4\xB1'", "Boolean true"},
        {"github == github", "Boolean false"},  // objects are never equal, not even to themselves
        {"fromJSON('[]') == fromJSON('[]')", "Boolean false"},
        {"fromJSON('[]') != fromJSON('[]')", "Boolean true"},
        {"fromJSON('{}') == fromJSON('[]')", "Boolean false"},
        {"null == fromJSON('{}')", "Boolean false"},
        {"1 == fromJSON('[1]')", "Boolean false"},
        {"'[]' == fromJSON('[]')", "Boolean false"},
        {"'Array' == fromJSON('[]')", "Boolean false"},
        {"'\xE2\x84\xAA' == 'k'", "Boolean false"},  // the Kelvin sign is upper case already
        {"'\xC2\xB5' == '\xCE\x9C'", "Boolean true"},
        {"'\xC7\x85' == '\xC7\x84'", "Boolean true"},
        {"'\xC5\x89' == '\xCA\xBCN'", "Boolean true"},
    });
}

// Ordering uses the same coercions as equality. Two texts compare by their upper-cased forms, unit
// by unit, with a shorter prefix sorting first. '_' is above 'A' but below the 'A' that 'a' turns
// into, which is why '_' > 'A' holds and '_' < 'a' does not. Text against a number compares
// numbers, so '10' < '9' while '10' > 9. null counts as 0 against numbers and as empty against
// text.
TEST(CompareTest, Ordering) {
    // Worked example: 'abc' < 'ABD' upper-cases both sides to ABC and ABD, which first differ at C
    // against D, so the result is true. Text that is not a number, NaN, arrays and objects make
    // every ordering false, and the non-ASCII cases are compared by UTF-16 code units.
    ExpectEvalCases({
        {"'a' < 'b'", "Boolean true"},
        {"'B' > 'a'", "Boolean true"},
        {"'a' < 'B'", "Boolean true"},
        {"'abc' < 'ABD'", "Boolean true"},
        {"'a' <= 'A'", "Boolean true"},
        {"'a' >= 'A'", "Boolean true"},
        {"'a' < 'A'", "Boolean false"},
        {"'_' > 'A'", "Boolean true"},  // both sides upper-cased
        {"'_' < 'a'", "Boolean false"},
        {"'a' < 'ab'", "Boolean true"},
        {"'\xC3\x9F' <= 'SS'", "Boolean true"},
        {"'\xC3\x9F' < 'ST'", "Boolean true"},
        {"'\xC3\xA4' > 'z'", "Boolean true"},
        {"'\xC4\xB1' > 'J'", "Boolean true"},
        {"'' > ''", "Boolean false"},
        {"'' < 'a'", "Boolean true"},
        {"'10' < '9'", "Boolean true"},
        {"'10' > 9", "Boolean true"},
        {"' 10 ' > 9", "Boolean true"},
        {"'0x10' > 15", "Boolean true"},
        {"'' < 1", "Boolean true"},
        {"1 >= '1.0'", "Boolean true"},
        {"'abc' > 1", "Boolean false"},
        {"'abc' <= 1", "Boolean false"},
        {"false < true", "Boolean true"},
        {"true > false", "Boolean true"},
        {"true < 2", "Boolean true"},
        {"null < 1", "Boolean true"},
        {"null > -1", "Boolean true"},
        {"null < ''", "Boolean false"},
        {"null <= ''", "Boolean true"},
        {"null < null", "Boolean false"},
        {"null <= null", "Boolean true"},
        {"NaN < 1", "Boolean false"},
        {"NaN >= NaN", "Boolean false"},
        {"-Infinity < -1e308", "Boolean true"},
        {"'Infinity' > 1e308", "Boolean true"},
        {"fromJSON('[]') < 1", "Boolean false"},
        {"fromJSON('{}') >= fromJSON('{}')", "Boolean false"},
        {"'b' > fromJSON('[]')", "Boolean false"},
        {"'\xF0\x9F\x98\x80' < '\xEF\xBC\x81'", "Boolean true"},  // by UTF-16 code units
        {"'\xF0\x9F\x98\x80' > '\xE1\x80\x80'", "Boolean true"},
    });
}

}  // namespace
}  // namespace quern::expr
