/*
 * Checks the expression evaluator with tables: each expression is parsed and evaluated against the
 * shared JSON contexts, and the result is compared either as its kind plus compact JSON or as an
 * error message. The tables cover short-circuit logic, property and index access, star filters and
 * errors. Further tests call EvaluateBoolean and EvaluateRaw directly. One test registers a custom
 * function to check that the output allowance applies to each evaluation.
 */
#include "quern/expr/evaluator.h"

#include <gtest/gtest.h>

#include "eval_support.h"

namespace quern::expr {
namespace {

using testing::EvalShow;
using testing::ExpectEvalCases;
using testing::MakeEvaluator;

// && and || yield the operand that decided the result, not a Boolean: in "1 && 'x'" the 1 is
// truthy, so the right side decides and gives the string, while "0 && 'x'" stops at 0. The
// undefined_name rows show that the right side is evaluated only when needed, so only "true &&
// undefined_name" reaches the error.
TEST(EvaluatorTest, ShortCircuitReturnsTheDecidingValue) {
    ExpectEvalCases({
        {"1 && 'x'", R"(String "x")"},
        {"0 && 'x'", "Number 0"},
        {"'' || 'd'", R"(String "d")"},
        {"null || null", "Null null"},
        {"0 || fromJson('{}')", "Object {}"},
        {"'a' || undefined_name", R"(String "a")"},  // the right side is not evaluated
        {"false && undefined_name", "Boolean false"},
        {"true && undefined_name", "error: undefined variable undefined_name"},
        {"github.event_name == 'push' && matrix.os", R"(String "linux")"},
    });
}

// Names match without regard to case ('REF', GITHUB.Event_Name). A missing name, or a name applied
// to a string or an array, gives Null rather than an error. An array index drops its fraction, so
// [1.9] reads element 1 and gives 2. Negative, NaN, infinite or oversized indices give Null. Text,
// Boolean and null indices are read as numbers, so '' and null select element 0. Object keys take
// the index as text, so 1.0 finds "1" and null finds "". 'abc'[0] fails at parse time, while
// format('abc')[0] parses and gives Null.
TEST(EvaluatorTest, PropertyAndIndexAccess) {
    ExpectEvalCases({
        {"github.event_name", R"(String "push")"},
        {"github['ref']", R"(String "refs/heads/main")"},
        {"github['REF']", R"(String "refs/heads/main")"},
        {"steps.build.outputs.result", R"(String "ok")"},
        {"github.missing", "Null null"},
        {"github.missing.deeper", "Null null"},
        {"github.event_name.length", "Null null"},
        {"github.event.commits.length", "Null null"},  // a name on an array is no index
        {"GITHUB.Event_Name", R"(String "push")"},
        {"github.event.commits[1].id", R"(String "b")"},
        {"fromJSON('[1,2]')[5]", "Null null"},
        {"fromJSON('[1,2]')[-1]", "Null null"},
        {"fromJSON('[1,2]')[-0.5]", "Null null"},
        {"fromJSON('[1,2]')[1.9]", "Number 2"},
        {"fromJSON('[1,2]')[NaN]", "Null null"},
        {"fromJSON('[1,2]')[Infinity]", "Null null"},
        {"fromJSON('[1,2]')[1e300]", "Null null"},
        // An array's index is read as a number, an object's as text.
        {"fromJSON('[1,2]')['1']", "Number 2"},
        {"fromJSON('[1,2]')[' 0.0 ']", "Number 1"},
        {"fromJSON('[1,2]')['0x1']", "Number 2"},
        {"fromJSON('[1,2]')['']", "Number 1"},
        {"fromJSON('[1,2]')['abc']", "Null null"},
        {"fromJSON('[1,2]')[true]", "Number 2"},
        {"fromJSON('[1,2]')[false]", "Number 1"},
        {"fromJSON('[1,2]')[null]", "Number 1"},
        {"fromJSON('[1,2]')[fromJSON('[]')]", "Null null"},
        {R"(fromJSON('{"0":1}')[0])", "Number 1"},
        {R"(fromJSON('{"1":1}')[1.0])", "Number 1"},
        {R"(fromJSON('{"1.5":1}')[1.5])", "Number 1"},
        {R"(fromJSON('{"true":1}')[true])", "Number 1"},
        {R"(fromJSON('{"":1}')[null])", "Number 1"},
        {R"(fromJSON('{"a":1}')[fromJSON('{}')])", "Null null"},
        {"'abc'[0]", "error: parse: unexpected token [ at position 6"},
        {"format('abc')[0]", "Null null"},
    });
}

// .* and [*] turn an array's or object's members into an array, and later steps apply to each
// member. Members that lack the name are dropped, but an explicit null is kept ([null,1]).
// Non-container members are dropped, so [1,[2],null].*.* gives [2]. Two stars flatten one level:
// [[1,2],[3]].*.* gives [1,2,3]. A star on a string gives an empty array, and any empty result is
// still an array, so !fromJSON('[]').* is false.
TEST(EvaluatorTest, StarFilter) {
    ExpectEvalCases({
        {R"(fromJSON('[{"a":1},{"b":2}]').*.a)", "Array [1]"},
        {R"(fromJSON('[{"a":1},{"b":2}]').*.c)", "Array []"},  // still an array, and truthy
        {R"(fromJSON('[{"a":null},{"a":1}]').*.a)", "Array [null,1]"},
        {"fromJSON('[]').*", "Array []"},
        {"!fromJSON('[]').*", "Boolean false"},
        {"github.event.commits.*.id", R"(Array ["a","b"])"},
        {"github.event.commits[*].author.name", R"(Array ["x"])"},
        {R"(fromJSON('{"x":{"v":1},"y":{"v":2}}').*.v)", "Array [1,2]"},
        {"fromJSON('[[1,2],[3]]').*.*", "Array [1,2,3]"},
        {"fromJSON('[[1,2],[3]]').*[0]", "Array [1,3]"},
        {"fromJSON('[[1,2],[3]]')[*][1]", "Array [2]"},
        {"fromJSON('[[1,2],[3]]')[*][' 1 ']", "Array [2]"},
        {"fromJSON('[[1,2],[3]]')[*][true]", "Array [2]"},
        {"fromJSON('[[1,2],[3]]')[*][null]", "Array [1,3]"},
        {"fromJSON('[[1,2],[3]]')[*][fromJSON('{}')]", "Array []"},
        {R"(fromJSON('[{"1":5},[7,8]]')[*][1])", "Array [5,8]"},
        {R"(fromJSON('[{"a":1},{"b":2}]')[*]['A'])", "Array [1]"},
        {"fromJSON('[1,[2],null]').*.*", "Array [2]"},
        {"github.event_name.*", "Array []"},
        {"contains(github.event.commits.*.id, 'B')", "Boolean true"},
    });
}

// An undefined name fails, and so does a context that is present but holds null. Function names
// and argument counts are checked over the whole tree before evaluation, so short-circuiting does
// not hide them. An undefined variable inside the arguments is found only when that argument is
// evaluated.
TEST(EvaluatorTest, Errors) {
    ExpectEvalCases({
        {"undefined_name", "error: undefined variable undefined_name"},
        {"nothing", "error: undefined variable nothing"},  // a context whose value is null
        {"nope(1)", "error: Unrecognized function: 'nope'"},
        {"false && nope()", "error: Unrecognized function: 'nope'"},  // calls are checked before evaluating
        {"true || join(1, 2, 3)", "error: Too many parameters supplied: 'join'"},
        {"FORMAT('{0}', 1)", R"(String "1")"},  // function names are case-insensitive
        {"format('{0}', undefined_name)", "error: undefined variable undefined_name"},
    });
    // With no Variables object at all, any named value fails with its own message instead of being
    // reported as undefined.
    Evaluator noContext({.Variables = nullptr, .Functions = {}});
    auto tree = Parse("github");
    ASSERT_TRUE(tree);
    auto value = noContext.Evaluate(**tree);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().Message(), "no evaluation context");
}

// Both entry points take text and parse it themselves. A parse failure is wrapped in a "parse
// error:" message whose Cause keeps the parser's original error. Comparison ignores case ('PUSH'
// equals "push"), and a missing property reads as false.
TEST(EvaluatorTest, EvaluateBooleanAndRaw) {
    auto evaluator = MakeEvaluator();
    EXPECT_EQ(evaluator.EvaluateBoolean("github.event_name == 'PUSH'"), true);
    EXPECT_EQ(evaluator.EvaluateBoolean("github.missing"), false);
    auto failed = evaluator.EvaluateBoolean("a b");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), "parse error: unexpected token b at position 3");
    ASSERT_NE(failed.error().Cause(), nullptr);
    EXPECT_EQ(failed.error().Cause()->Message(), "unexpected token b at position 3");

    // The dynamic_cast check shows that EvaluateRaw hands back the star result as a plain array
    // rather than a FilteredArray, while its content stays the same.
    auto raw = evaluator.EvaluateRaw("github.event.commits.*.id");
    ASSERT_TRUE(raw);
    EXPECT_EQ(dynamic_cast<const FilteredArray*>(&raw->AsArray()), nullptr);
    EXPECT_EQ(testing::Show(*raw), R"(Array ["a","b"])");
    EXPECT_EQ(evaluator.EvaluateRaw("'a' ==").error().Message(), "parse error: insufficient operands");
}

// Spends most of the output allowance of an evaluation.
class SpendFunction final : public Function {
public:
    // Reserves all but 100 bytes of the evaluator's output allowance, so any later output in the
    // same evaluation has only 100 bytes left. A failed reservation is passed through unchanged.
    common::Result<Value> Evaluate(Evaluator& evaluator, std::span<const NodePtr>) const override {
        if (auto status = evaluator.ReserveOutput(kMaxOutputBytes - 100); !status) return common::Fail(status.error());
        return Value(true);
    }
};

// Each row spends first and then asks for more output. 50 bytes fit in the remaining 100 and 200
// do not, and a second spend overruns the whole limit. format and toJson report the 100-byte
// remainder in their own messages, while join and fromJson fail with the overall limit message.
// The last row shows that the allowance resets on each EvaluateRaw call.
TEST(EvaluatorTest, OutputAllowanceCoversEachEvaluation) {
    auto functions = BuiltinFunctions();
    functions["spend"] = std::make_shared<SpendFunction>();
    Evaluator evaluator({.Variables = std::make_shared<CaseInsensitiveObject>(Object{}), .Functions = functions});
    auto run = [&](std::string_view text) {
        auto value = evaluator.EvaluateRaw(text);
        return value ? testing::Show(*value) : "error: " + value.error().Message();
    };
    const std::string x200(200, 'x');
    const std::string limited = "error: expression output exceeds the limit of 134217728 bytes";
    const std::string x50(50, 'x');
    EXPECT_EQ(run("spend() && format('{0}', '" + x50 + "')"), "String \"" + x50 + "\"");
    EXPECT_EQ(run("spend() && spend()"), limited);
    EXPECT_EQ(run("spend() && format('{0}', '" + x200 + "')"), "error: formatted text exceeds the limit of 100 bytes");
    EXPECT_EQ(run("spend() && join(fromJson('[1,2]'), '" + x200 + "')"), limited);
    EXPECT_EQ(run("spend() && toJson('" + x200 + "')"), "error: JSON text exceeds the limit of 100 bytes");
    EXPECT_EQ(run("spend() && fromJson('[\"" + x200 + "\"]')"), limited);
    EXPECT_EQ(run("spend()"), "Boolean true");  // every evaluation starts afresh
}

// The test requires only that the error mentions a limit, not which check fired.
TEST(EvaluatorTest, ExponentialOutputFailsCleanly) {
    // Each level doubles the text: 1 KiB grows past the limit within 18 levels.
    std::string expression = "'" + std::string(1024, 'x') + "'";
    // The expression is built from the inside out, so the innermost format receives the 1 KiB
    // literal and the outermost call runs last.
    for (int i = 0; i < 20; ++i) expression = "format('{0}{0}', " + expression + ")";
    auto evaluator = MakeEvaluator();
    auto value = evaluator.EvaluateRaw(expression);
    ASSERT_FALSE(value);
    EXPECT_TRUE(value.error().Contains("exceeds the limit")) << value.error().Message();
}

}  // namespace
}  // namespace quern::expr
