// The engine's expression service: conditions, "${{ }}" templates in text,
// and whole YAML values evaluated in place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/yaml_node.h"
#include "quern/expr/value.h"
#include "quern/runner/expr/interpreter.h"

namespace quern::runner {

class ExpressionEvaluator {
public:
    virtual ~ExpressionEvaluator() = default;
    // Evaluates every expression inside the tree and replaces the node's
    // content: a value that becomes a list inside a list is spliced into
    // it, and a "${{ insert }}" key merges its mapping into the enclosing
    // one.
    virtual common::Status EvaluateYamlNode(const common::Context& ctx, common::yaml::Node& node) = 0;
    // The text with every "${{ }}" replaced by its value as text; on an
    // error it logs "unable to interpolate expression '<expression>':
    // <error>" and gives the empty text.
    virtual std::string Interpolate(const common::Context& ctx, std::string_view text) = 0;
    // The same, giving the error to the caller instead of logging it.
    virtual common::Result<std::string> TryInterpolate(const common::Context& ctx, std::string_view text) = 0;
    // One expression's plain value.
    virtual common::Result<expr::Value> evaluate(const common::Context& ctx, std::string_view expression,
                                                 DefaultStatusCheck check) = 0;
};

// The one implementation, over an interpreter. Used by one task at a time.
class InterpreterExpressionEvaluator : public ExpressionEvaluator {
public:
    explicit InterpreterExpressionEvaluator(std::shared_ptr<const Interpreter> interpreter)
        : interpreter_(std::move(interpreter)) {}

    common::Status EvaluateYamlNode(const common::Context& ctx, common::yaml::Node& node) override;
    std::string Interpolate(const common::Context& ctx, std::string_view text) override;
    common::Result<std::string> TryInterpolate(const common::Context& ctx, std::string_view text) override;
    common::Result<expr::Value> evaluate(const common::Context& ctx, std::string_view expression,
                                         DefaultStatusCheck check) override;

private:
    // The replacement of node, or nothing when it stays as it is.
    common::Result<std::optional<common::yaml::Node>> evaluateNode(const common::Context& ctx,
                                                                   const common::yaml::Node& node);
    common::Result<std::optional<common::yaml::Node>> evaluateScalar(const common::Context& ctx,
                                                                     const common::yaml::Node& node);
    common::Result<std::optional<common::yaml::Node>> evaluateSequence(const common::Context& ctx,
                                                                       const common::yaml::Node& node);
    common::Result<std::optional<common::yaml::Node>> evaluateMapping(const common::Context& ctx,
                                                                      const common::yaml::Node& node);

    std::shared_ptr<const Interpreter> interpreter_;
};

// The expression as a condition: rewritten when it embeds expressions in
// text, evaluated with the check, its truthiness.
common::Result<bool> EvalBool(const common::Context& ctx, ExpressionEvaluator& evaluator, std::string_view expression,
                              DefaultStatusCheck check);

// A text with embedded expressions as one expression (a format() call; a
// text that is one expression stays that expression unless forceFormat),
// logged at debug level when it changed.
common::Result<std::string> rewriteSubExpression(const common::Context& ctx, std::string_view text, bool forceFormat);

}  // namespace quern::runner
