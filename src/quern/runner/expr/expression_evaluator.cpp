/*
 * Evaluates workflow expressions for the engine: plain expressions, conditions, "${{ }}" templates
 * in text, and whole YAML trees. Text with embedded expressions is first rewritten into one
 * expression and then handed to the interpreter. Each result is logged at debug level with
 * add-mask arguments hidden. YAML trees are walked recursively, and each evaluate helper returns
 * nothing when its node is unchanged and a rebuilt node otherwise, so only the changed parts are
 * copied.
 */
#include "quern/runner/expr/expression_evaluator.h"

#include "common/strings.h"
#include "exprsyntax/expression_rewrite.h"
#include "quern/core/call_context.h"
#include "quern/expr/json_value.h"
#include "quern/expr/yaml_value.h"

namespace quern::runner {

namespace {

using common::yaml::Node;
using common::yaml::NodeKind;
using NodeResult = common::Result<std::optional<Node>>;

constexpr std::string_view kAddMask = "::add-mask::";

bool embedsExpression(std::string_view text) {
    // Both markers must appear somewhere, in any order. A text without them passes through
    // untouched, with no rewrite or evaluation.
    return text.find("${{") != std::string_view::npos && text.find("}}") != std::string_view::npos;
}

// The value for the debug log, where everything from "::add-mask::" to the
// end of its line is hidden.
std::string debugText(const common::Result<expr::Value>& value) {
    std::string text;
    if (!value) text = "<nil>";
    else if (value->Kind() == expr::ValueKind::String) text = value->AsString();
    else text = expr::ToJSONText(*value, {.Indent = 0, .NonFiniteAsText = true}).value_or("<unprintable>");
    // Each search restarts after the marker just written, so a replaced run is not matched again.
    // The hidden part runs to the line end, or to the end of the text.
    for (auto at = text.find(kAddMask); at != std::string::npos; at = text.find(kAddMask, at + kAddMask.size())) {
        auto end = text.find('\n', at);
        text.replace(at, (end == std::string::npos ? text.size() : end) - at, "::add-mask::***)");
    }
    return text;
}

// A key "${{ insert }}", blanks allowed around the word.
bool isInsertKey(const Node& key) {
    if (key.Kind != NodeKind::Scalar) return false;
    // Any "${{" in the key counts, so a key like "a ${{ insert }}" also qualifies. The word is
    // compared after trimming blanks.
    for (auto at = key.Value.find("${{"); at != std::string::npos; at = key.Value.find("${{", at + 3)) {
        auto rest = std::string_view(key.Value).substr(at + 3);
        auto close = rest.find("}}");
        if (close != std::string_view::npos && common::TrimSpace(rest.substr(0, close)) == "insert") return true;
    }
    return false;
}

// A copy of node holding its first count children.
Node withFirstChildren(const Node& node, std::size_t count) {
    Node copy;
    copy.Kind = node.Kind;
    copy.Style = node.Style;
    copy.Tag = node.Tag;
    copy.Value = node.Value;
    copy.Anchor = node.Anchor;
    copy.Line = node.Line;
    copy.Column = node.Column;
    // Starts a copy at the first change. For a mapping, count is the index of the changed pair's
    // key, so the copy holds the whole pairs before it.
    copy.Children.assign(node.Children.begin(), node.Children.begin() + static_cast<std::ptrdiff_t>(count));
    return copy;
}

std::string describe(const Node& node) {
    auto text = node.Kind == NodeKind::Scalar ? node.Value : std::string(common::yaml::KindName(node.Kind));
    return common::yaml::Where(node) + " " + text;
}

}  // namespace

common::Result<std::string> rewriteSubExpression(const common::Context& ctx, std::string_view text, bool forceFormat) {
    auto rewritten = exprsyntax::rewriteSubExpression(text, forceFormat);
    if (!rewritten) return common::Fail(rewritten.error());
    // Only a rewrite into a format() call is logged; a text that already was one expression passes
    // silently.
    if (rewritten->Rewritten && rewritten->Text.starts_with("format(")) {
        core::Logger(ctx).Debugf("expression '{}' rewritten to '{}'", text, rewritten->Text);
    }
    return std::move(rewritten->Text);
}

common::Result<expr::Value> InterpreterExpressionEvaluator::evaluate(const common::Context& ctx,
                                                                     std::string_view expression,
                                                                     DefaultStatusCheck check) {
    auto logger = core::Logger(ctx);
    logger.Debugf("evaluating expression '{}'", expression);
    auto value = interpreter_->Evaluate(expression, check);
    // debugText may convert the value to JSON, so it is built only when debug level is on.
    if (logger.IsLevelEnabled(common::log::Level::Debug)) {
        logger.Debugf("expression '{}' evaluated to '{}'", expression, debugText(value));
    }
    return value;
}

std::string InterpreterExpressionEvaluator::Interpolate(const common::Context& ctx, std::string_view text) {
    auto interpolated = TryInterpolate(ctx, text);
    if (!interpolated) {
        core::Logger(ctx).Errorf("{}", interpolated.error().Message());
        return "";
    }
    return std::move(*interpolated);
}

common::Result<std::string> InterpreterExpressionEvaluator::TryInterpolate(const common::Context& ctx,
                                                                           std::string_view text) {
    if (!embedsExpression(text)) return std::string(text);
    // forceFormat turns even a text that is one whole expression into a format() call. The value
    // is then converted to text.
    auto expression = rewriteSubExpression(ctx, text, true);
    common::Result<expr::Value> value = expression ? evaluate(ctx, *expression, DefaultStatusCheck::None)
                                                   : common::Fail(expression.error());
    if (!value) {
        // The message quotes the rewritten expression when the rewrite worked, and the original
        // text otherwise.
        return common::Fail(common::Errorf("unable to interpolate expression '{}': {}", expression ? *expression : text,
                                           value.error().Message()));
    }
    return value->ConvertToString();
}

common::Result<bool> EvalBool(const common::Context& ctx, ExpressionEvaluator& evaluator, std::string_view expression,
                              DefaultStatusCheck check) {
    // Without forcing, a condition that is one whole expression keeps the type of its value, which
    // IsTruthy then judges.
    auto rewritten = rewriteSubExpression(ctx, expression, false);
    if (!rewritten) return common::Fail(rewritten.error());
    auto value = evaluator.evaluate(ctx, *rewritten, check);
    if (!value) return common::Fail(value.error());
    return IsTruthy(*value);
}

common::Status InterpreterExpressionEvaluator::EvaluateYamlNode(const common::Context& ctx, Node& node) {
    auto replacement = evaluateNode(ctx, node);
    if (!replacement) return common::Fail(replacement.error());
    // The node is assigned only when something changed, so a tree without expressions is left as
    // it is.
    if (*replacement) node = std::move(**replacement);
    return {};
}

NodeResult InterpreterExpressionEvaluator::evaluateNode(const common::Context& ctx, const Node& node) {
    switch (node.Kind) {
    case NodeKind::Scalar: return evaluateScalar(ctx, node);
    case NodeKind::Sequence: return evaluateSequence(ctx, node);
    case NodeKind::Mapping: return evaluateMapping(ctx, node);
    // Any other kind is left unchanged.
    default: return std::nullopt;
    }
}

NodeResult InterpreterExpressionEvaluator::evaluateScalar(const common::Context& ctx, const Node& node) {
    if (!embedsExpression(node.Value)) return std::nullopt;
    auto expression = rewriteSubExpression(ctx, node.Value, false);
    if (!expression) return common::Fail(expression.error());
    auto value = evaluate(ctx, *expression, DefaultStatusCheck::None);
    if (!value) return common::Fail(value.error());
    // The scalar is replaced by the value's YAML form, which may be a sequence or a mapping rather
    // than a scalar.
    return expr::ToYAMLNode(*value);
}

NodeResult InterpreterExpressionEvaluator::evaluateSequence(const common::Context& ctx, const Node& node) {
    std::optional<Node> copy;
    for (std::size_t i = 0; i < node.Children.size(); ++i) {
        const Node& item = node.Children[i];
        auto changed = evaluateNode(ctx, item);
        if (!changed) return changed;
        if (!*changed) {
            if (copy) copy->Children.push_back(item);
            continue;
        }
        // Unchanged items before the first change are copied in one go; later unchanged items are
        // appended one by one.
        if (!copy) copy = withFirstChildren(node, i);
        // A non-list item that became a list is spliced in. For example, [a, X, b] with X giving a
        // two-item list becomes [a, x1, x2, b]. An item that already was a list stays one nested
        // item.
        if ((*changed)->Kind == NodeKind::Sequence && item.Kind != NodeKind::Sequence) {
            for (auto& spliced : (*changed)->Children) copy->Children.push_back(std::move(spliced));
        } else {
            copy->Children.push_back(std::move(**changed));
        }
    }
    return copy;
}

NodeResult InterpreterExpressionEvaluator::evaluateMapping(const common::Context& ctx, const Node& node) {
    std::optional<Node> copy;
    auto ensureCopy = [&](std::size_t pairsBefore) {
        if (!copy) copy = withFirstChildren(node, pairsBefore);
    };
    // Children alternate key and value. A trailing child without a partner is never visited.
    for (std::size_t i = 0; i + 1 < node.Children.size(); i += 2) {
        const Node& key = node.Children[i];
        auto value = evaluateNode(ctx, node.Children[i + 1]);
        if (!value) return value;
        if (*value) ensureCopy(i);
        const Node& newValue = *value ? **value : node.Children[i + 1];
        // The insert key itself is not kept: the pairs of its evaluated value are appended in its
        // place, and a value that is not a mapping is an error.
        if (isInsertKey(key)) {
            if (newValue.Kind != NodeKind::Mapping) {
                return common::Fail(
                    common::Errorf("failed to insert node {} into mapping {} unexpected type {} expected MappingNode",
                                   describe(newValue), describe(node), common::yaml::KindName(newValue.Kind)));
            }
            // The copy is made even when nothing was evaluated, because dropping the insert key is
            // itself a change.
            ensureCopy(i);
            copy->Children.insert(copy->Children.end(), newValue.Children.begin(), newValue.Children.end());
            continue;
        }
        auto newKey = evaluateNode(ctx, key);
        if (!newKey) return newKey;
        if (*newKey) ensureCopy(i);
        // Until the first change there is no copy, and pairs are not collected because the
        // original node still holds them.
        if (copy) {
            copy->Children.push_back(*newKey ? std::move(**newKey) : key);
            copy->Children.push_back(newValue);
        }
    }
    return copy;
}

}  // namespace quern::runner
