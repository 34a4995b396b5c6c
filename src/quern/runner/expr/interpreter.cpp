/*
 * Evaluates workflow expressions: Evaluate strips the "${{ }}" delimiters, adds the default status
 * check when the expression names no status function, parses, then evaluates under the mutex with
 * one evaluator. That evaluator is built on the first call with the function table and only gets
 * fresh variables afterwards.
 */
#include "quern/runner/expr/interpreter.h"

#include <array>

#include "common/strings.h"
#include "quern/expr/parser.h"

namespace quern::runner {

namespace {

constexpr std::array<std::string_view, 4> kStatusFunctions = {"success", "always", "cancelled", "failure"};

bool callsStatusFunction(const expr::Node& tree) {
    bool found = false;
    expr::VisitNode(tree, [&](const expr::Node& node) {
        if (node.NodeType() != expr::Node::Type::Function) return;
        const auto& name = static_cast<const expr::FunctionNode&>(node).Name;
        // EqualFold compares without case, so "Always()" also counts; once found is true it stays
        // true while the visit goes on.
        for (auto status : kStatusFunctions) found = found || common::EqualFold(name, status);
    });
    return found;
}

}  // namespace

std::string_view String(DefaultStatusCheck check) {
    switch (check) {
    case DefaultStatusCheck::Success: return "success";
    case DefaultStatusCheck::Always: return "always";
    case DefaultStatusCheck::Cancelled: return "cancelled";
    case DefaultStatusCheck::Failure: return "failure";
    case DefaultStatusCheck::None: break;
    }
    return "";
}

common::Result<expr::Value> Interpreter::Evaluate(std::string_view input, DefaultStatusCheck check) const {
    // The suffix is only stripped after the prefix was: "${{ x }}" becomes " x ", while "x }}"
    // stays as it is.
    if (input.starts_with("${{")) {
        input.remove_prefix(3);
        if (input.ends_with("}}")) input.remove_suffix(2);
    }
    // Only an empty text is replaced: "${{}}" becomes "success()", but "${{ }}" leaves " ", which
    // is not empty.
    if (check != DefaultStatusCheck::None && input.empty()) input = "success()";
    auto tree = expr::Parse(input);
    if (!tree) return common::Fail(common::Errorf("failed to parse: {}", tree.error().Message()));
    // With Success, "steps.a.outputs.x" becomes success() && (steps.a.outputs.x); the new call
    // node has no arguments and the old root becomes the right operand.
    if (check != DefaultStatusCheck::None && !callsStatusFunction(**tree)) {
        const auto& call = tree->Add<expr::FunctionNode>(String(check), std::span<const expr::NodePtr>());
        tree->SetRoot(tree->Add<expr::BinaryNode>(expr::BinaryOp::And, call, **tree));
    }
    // Parsing runs before the lock; only the contexts and the evaluator are shared between calls.
    std::lock_guard lock(mutex_);
    auto variables = updateVariables();
    if (!evaluator_) {
        evaluator_.emplace(expr::EvaluationContext{std::move(variables), GetFunctions()});
    } else {
        evaluator_->SetVariables(std::move(variables));
    }
    auto value = evaluator_->Evaluate(**tree);
    if (!value) return common::Fail(value.error());
    return expr::ToRaw(*value);
}

std::shared_ptr<Interpreter> NewInterpeter(std::shared_ptr<const EvaluationEnvironment> env, InterpreterConfig config) {
    return std::make_shared<Interpreter>(std::move(env), std::move(config));
}

bool IsTruthy(const expr::Value& value) { return value.IsTruthy(); }

}  // namespace quern::runner
