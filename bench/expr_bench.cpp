// Parsing and evaluating typical workflow conditions and values: evaluations
// per second for parse + evaluate, and for evaluating a tree parsed once.
#include <benchmark/benchmark.h>

#include "quern/expr/evaluator.h"
#include "quern/expr/functions.h"
#include "quern/expr/parser.h"

namespace {

using namespace quern::expr;

// Stands in for the engine's status function.
class CancelledStandIn final : public Function {
public:
    // This always returns false whatever its arguments are, so !cancelled() is true. Because
    // event_name is "push", the && in the condition case evaluates both sides.
    common::Result<Value> Evaluate(Evaluator&, std::span<const NodePtr>) const override { return Value(false); }
};

// 199 filler steps plus "x" make 200 entries, so the step_output_200_steps case looks up one key
// among 200.
Evaluator makeEvaluator() {
    Object steps;
    for (int i = 0; i < 199; ++i) {
        steps.emplace("step" + std::to_string(i),
                      Object{{"outputs", Object{{"y", "value"}}}, {"conclusion", "success"}, {"outcome", "success"}});
    }
    steps.emplace("x", Object{{"outputs", Object{{"y", "found"}}}, {"conclusion", "success"}, {"outcome", "success"}});
    Object github{{"event_name", "push"},
                  {"ref", "refs/heads/main"},
                  {"sha", "0123456789abcdef0123456789abcdef01234567"},
                  {"repository", "owner/repo"},
                  {"event", Object{{"ref", "refs/heads/main"}, {"commits", Array{Object{{"id", "1"}}}}}}};
    // With matrix.os set to "freebsd", contains(fromJSON('["a","b"]'), matrix.os) is false, and
    // format('{0}-{1}', ...) yields "refs/heads/main-freebsd".
    Object contexts{{"github", github}, {"matrix", Object{{"os", "freebsd"}}}, {"steps", steps}};
    auto functions = BuiltinFunctions();
    // operator[] replaces the builtin entry under that name, or adds one if there is none.
    functions["cancelled"] = std::make_shared<CancelledStandIn>();
    return Evaluator({.Variables = std::make_shared<CaseInsensitiveObject>(std::move(contexts)),
                      .Functions = std::move(functions)});
}

// Parsing happens inside the timed loop, so each item here costs one parse plus one evaluation.
void BM_ParseAndEvaluate(benchmark::State& state, const char* expression) {
    auto evaluator = makeEvaluator();
    for (auto _ : state) {
        auto tree = Parse(expression);
        auto value = evaluator.Evaluate(**tree);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

// The tree is parsed once, and one evaluation is checked before timing, so an expression that
// fails to parse or evaluate is reported as skipped instead of being timed on its error path.
void BM_EvaluateParsed(benchmark::State& state, const char* expression) {
    auto evaluator = makeEvaluator();
    auto tree = Parse(expression);
    if (!tree || !evaluator.Evaluate(**tree)) {
        state.SkipWithError("the expression does not evaluate");
        return;
    }
    for (auto _ : state) {
        auto value = evaluator.Evaluate(**tree);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

// The macro registers the same four named expressions for whichever benchmark function it is
// given. Each string reaches that function as its expression argument.
#define EXPR_CASES(bm)                                                                          \
    BENCHMARK_CAPTURE(bm, condition, "github.event_name == 'push' && !cancelled()");            \
    BENCHMARK_CAPTURE(bm, contains_fromJSON, "contains(fromJSON('[\"a\",\"b\"]'), matrix.os)"); \
    BENCHMARK_CAPTURE(bm, format, "format('{0}-{1}', github.ref, matrix.os)");                  \
    BENCHMARK_CAPTURE(bm, step_output_200_steps, "steps.x.outputs.y");

EXPR_CASES(BM_ParseAndEvaluate)
EXPR_CASES(BM_EvaluateParsed)

}  // namespace
