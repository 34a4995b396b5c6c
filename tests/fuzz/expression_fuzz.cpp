// Fuzzes the expression parser and evaluator with arbitrary expression text
// against a few contexts: nothing may crash or hang, every tree can be shown
// and walked, and every number in a result reads back from the texts it is
// written as.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quern/expr/evaluator.h"
#include "quern/expr/functions.h"
#include "quern/expr/json_value.h"
#include "quern/expr/number.h"
#include "quern/expr/parser.h"

namespace {

using namespace quern::expr;

// Built once on first use and shared by every later input, so each run pays only for parsing and
// evaluating. The contexts hold awkward data for expressions to reach: a number near the double
// limit, a hex-looking string, an empty variable, a line-separator character and HTML-like text.
Evaluator& evaluator() {
    static Evaluator instance = [] {
        auto contexts = ParseJSONValue(R"({
            "github": {"event_name": "push", "ref": "refs/heads/main", "run_number": 42,
                       "event": {"commits": [{"id": "a", "message": "Fix <b> & \u2028"}, {"id": "b"}],
                                 "forced": false, "size": 1.5e300}},
            "matrix": {"os": "freebsd", "node": [18, 20]},
            "steps": {"x": {"outputs": {"y": "0x10"}, "conclusion": "success"}},
            "env": {"CI": "true", "EMPTY": ""}
        })");
        // A literal that fails to parse would leave every later input untested, so the fuzzer
        // stops at once.
        if (!contexts) std::abort();
        auto variables = std::make_shared<CaseInsensitiveObject>(contexts->AsObject().GetEnumerator());
        return Evaluator({.Variables = variables, .Functions = BuiltinFunctions()});
    }();
    return instance;
}

// Walks objects and arrays recursively and checks every finite number in the result. Non-finite
// values are skipped because NaN compares unequal to itself, so the test below would always abort
// on it.
void checkNumbers(const Value& value) {
    switch (value.Kind()) {
    case ValueKind::Number: {
        double number = value.AsNumber();
        if (!std::isfinite(number)) return;
        // Shortest formatting must lose nothing: 0.1 written as "0.1" has to parse back to the
        // very same double.
        if (ParseNumber(FormatShortestNumber(number)) != number) std::abort();
        break;
    }
    case ValueKind::Object:
        for (const auto& [key, item] : value.AsObject().GetEnumerator()) checkNumbers(item);
        break;
    case ValueKind::Array:
        for (const auto& item : value.AsArray().GetEnumerator()) checkNumbers(item);
        break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A parse or evaluation failure is an answer, not a fault, so either one just ends the run.
    auto tree = Parse(text);
    if (!tree) return 0;
    (void)(*tree)->String();
    VisitNode(**tree, [](const Node&) {});
    auto value = evaluator().Evaluate(**tree);
    if (!value) return 0;
    (void)value->ConvertToString();
    (void)ToJSONText(ToRaw(*value), {.Indent = 0, .NonFiniteAsText = true});
    checkNumbers(*value);
    return 0;
}
