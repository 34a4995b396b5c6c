// Evaluating expressions in tests: contexts written as JSON, results shown
// as "<Kind> <compact JSON>" so that a table row states kind and value.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quern/expr/evaluator.h"
#include "quern/expr/functions.h"
#include "quern/expr/json_value.h"
#include "quern/expr/parser.h"

namespace quern::expr::testing {

// A small set of contexts most tables use.
inline constexpr std::string_view kContexts = R"({
    "github": {"event_name": "push", "ref": "refs/heads/main",
               "event": {"commits": [{"id": "a", "author": {"name": "x"}}, {"id": "b"}]}},
    "matrix": {"os": "linux"},
    "steps": {"build": {"outputs": {"result": "ok"}, "conclusion": "success"}},
    "nothing": null
})";

inline Evaluator MakeEvaluator(std::string_view contexts = kContexts) {
    auto parsed = ParseJSONValue(contexts);
    EXPECT_TRUE(parsed.has_value()) << "bad test contexts";
    auto variables = std::make_shared<CaseInsensitiveObject>(parsed->AsObject().GetEnumerator());
    return Evaluator({.Variables = variables, .Functions = BuiltinFunctions()});
}

inline std::string Show(const Value& value) {
    auto json = ToJSONText(value, {.Indent = 0, .NonFiniteAsText = true});
    return std::string(ValueKindName(value.Kind())) + " " + json.value_or("<unwritable>");
}

// The value as "<Kind> <JSON>", or "error: <message>".
inline std::string EvalShow(std::string_view expression, std::string_view contexts = kContexts) {
    auto tree = Parse(expression);
    if (!tree) return "error: parse: " + tree.error().Message();
    auto evaluator = MakeEvaluator(contexts);
    auto value = evaluator.Evaluate(**tree);
    if (!value) return "error: " + value.error().Message();
    return Show(*value);
}

struct EvalCase {
    std::string_view expression;
    std::string_view want;
};

inline void ExpectEvalCases(std::initializer_list<EvalCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(EvalShow(c.expression), c.want) << c.expression;
}

}  // namespace quern::expr::testing
