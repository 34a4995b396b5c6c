// Coercion, equality and ordering of values, through the operators.
#include <gtest/gtest.h>

#include "eval_support.h"

namespace quern::expr {
namespace {

using testing::ExpectEvalCases;

TEST(CompareTest, Equality) {
    ExpectEvalCases({
        {"null == null", "Boolean true"},
        {"null == 0", "Boolean true"},
        {"null == ''", "Boolean true"},
        {"'' == null", "Boolean true"},
        {"'' == false", "Boolean true"},
        {"false == 0", "Boolean true"},
        {"true == 1", "Boolean true"},
        {"true == 'true'", "Boolean false"},  // 'true' is NaN as a number
        {"'abc' == 'ABC'", "Boolean true"},
        {"'1' == 1", "Boolean true"},
        {"'1.0' == 1", "Boolean true"},
        {"'0x10' == 16", "Boolean true"},
        {"' 1' == 1", "Boolean false"},
        {"'x' == 0", "Boolean false"},
        {"NaN == NaN", "Boolean false"},
        {"NaN != NaN", "Boolean true"},
        {"-0 == 0", "Boolean true"},
        {"'\xC3\x84\xC3\x96' == '\xC3\xA4\xC3\xB6'", "Boolean true"},  // ÄÖ and äö
        {"'\xE2\x84\xAA' == 'k'", "Boolean true"},                     // Kelvin sign
        {"'\xE1\xBA\x9E' == '\xC3\x9F'", "Boolean true"},              // capital and small sharp s
        {"github == github", "Boolean false"},  // objects are never equal, not even to themselves
        {"fromJson('[]') == fromJson('[]')", "Boolean false"},
        {"fromJson('[]') != fromJson('[]')", "Boolean true"},
        {"fromJson('{}') == fromJson('[]')", "Boolean false"},
        {"null == fromJson('{}')", "Boolean false"},
        {"1 == fromJson('[1]')", "Boolean false"},
        {"'[]' == fromJson('[]')", "Boolean false"},
    });
}

TEST(CompareTest, Ordering) {
    ExpectEvalCases({
        {"'a' < 'b'", "Boolean true"},
        {"'B' < 'a'", "Boolean true"},  // strings order by bytes
        {"'a' > 'B'", "Boolean true"},
        {"'a' <= 'A'", "Boolean true"},  // ... but are equal without regard to case
        {"'a' >= 'A'", "Boolean true"},
        {"'a' < 'A'", "Boolean false"},
        {"'10' < '9'", "Boolean true"},
        {"'10' > 9", "Boolean true"},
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
        {"fromJson('[]') < 1", "Boolean false"},
        {"fromJson('{}') >= fromJson('{}')", "Boolean false"},
        {"'b' > fromJson('[]')", "Boolean false"},
    });
}

}  // namespace
}  // namespace quern::expr
