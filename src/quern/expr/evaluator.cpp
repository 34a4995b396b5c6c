#include "quern/expr/evaluator.h"

#include <algorithm>
#include <cmath>

#include "quern/expr/parser.h"

namespace quern::expr {

namespace {

using common::Fail;

const FilteredArray* asFiltered(const Value& value) {
    if (value.Kind() != ValueKind::Array) return nullptr;
    return dynamic_cast<const FilteredArray*>(&value.AsArray());
}

Value filteredValue(Array elements) { return Value(ArrayPtr(std::make_shared<FilteredArray>(std::move(elements)))); }

// The "*" filter: the elements of an array or the values of an object (of
// each element, for a filtered array), always as a filtered array.
Value starFilter(const Value& left) {
    Array elements;
    auto expand = [&](const Value& value) {
        if (value.Kind() == ValueKind::Array) {
            const auto& items = value.AsArray().GetEnumerator();
            elements.insert(elements.end(), items.begin(), items.end());
        } else if (value.Kind() == ValueKind::Object) {
            for (const auto& [key, item] : value.AsObject().GetEnumerator()) elements.push_back(item);
        }
    };
    if (const auto* filtered = asFiltered(left)) {
        for (const auto& element : filtered->GetEnumerator()) expand(element);
    } else {
        expand(left);
    }
    return filteredValue(std::move(elements));
}

// An object's property by the index as text, an array's element by the
// index as a number (rounded down; none below 0); an index that is an
// object or an array finds nothing, as does anything else indexed.
const Value* indexValue(const Value& value, const Value& index) {
    if (!index.IsPrimitive()) return nullptr;
    if (value.Kind() == ValueKind::Object) {
        if (index.Kind() == ValueKind::String) return value.AsObject().Get(index.AsString());
        return value.AsObject().Get(index.ConvertToString());
    }
    if (value.Kind() == ValueKind::Array) {
        double number = std::floor(index.ConvertToNumber());
        if (!(number >= 0) || number >= 0x1p63) return nullptr;  // also NaN and infinities
        return value.AsArray().GetAt(static_cast<std::size_t>(number));
    }
    return nullptr;
}

// On a filtered array, the index applies to each element, and the result
// is the filtered array of what was found (null values included).
Value processIndex(const Value& left, const Value& index) {
    if (const auto* filtered = asFiltered(left)) {
        Array found;
        for (const auto& element : filtered->GetEnumerator()) {
            if (const auto* item = indexValue(element, index)) found.push_back(*item);
        }
        return filteredValue(std::move(found));
    }
    const auto* item = indexValue(left, index);
    return item != nullptr ? *item : Value();
}

}  // namespace

common::Result<Value> Evaluator::Evaluate(const Node& node) {
    if (depth_ == 0) {
        produced_ = 0;
        calls_.clear();
        if (const auto* bad = resolveCalls(node)) return Fail(callError(*bad));
    }
    ++depth_;
    auto result = evaluateNode(node);
    --depth_;
    return result;
}

common::Result<bool> Evaluator::EvaluateBoolean(std::string_view expression) {
    auto tree = Parse(expression);
    if (!tree) return Fail(common::Error::Wrap("parse error", tree.error()));
    auto result = Evaluate(**tree);
    if (!result) return Fail(result.error());
    return result->IsTruthy();
}

common::Result<Value> Evaluator::EvaluateRaw(std::string_view expression) {
    auto tree = Parse(expression);
    if (!tree) return Fail(common::Error::Wrap("parse error", tree.error()));
    auto result = Evaluate(**tree);
    if (!result) return result;
    return ToRaw(*result);
}

const FunctionNode* Evaluator::resolveCalls(const Node& node) {
    switch (node.NodeType()) {
    case Node::Type::Value: return nullptr;
    case Node::Type::Unary: return resolveCalls(*static_cast<const UnaryNode&>(node).Operand);
    case Node::Type::Binary: {
        const auto& binary = static_cast<const BinaryNode&>(node);
        if (const auto* bad = resolveCalls(*binary.Left)) return bad;
        return resolveCalls(*binary.Right);
    }
    case Node::Type::Function: {
        const auto& call = static_cast<const FunctionNode&>(node);
        auto it = context_.Functions.find(call.Name);
        if (it == context_.Functions.end() || !it->second || call.Args.size() < it->second->MinArgs() ||
            call.Args.size() > it->second->MaxArgs()) {
            return &call;
        }
        calls_.emplace_back(&call, it->second.get());
        for (const auto& arg : call.Args) {
            if (const auto* bad = resolveCalls(*arg)) return bad;
        }
        return nullptr;
    }
    }
    return nullptr;
}

common::Error Evaluator::callError(const FunctionNode& call) const {
    auto it = context_.Functions.find(call.Name);
    if (it == context_.Functions.end() || !it->second) {
        return common::Errorf("Unrecognized function: '{}'", call.Name);
    }
    if (call.Args.size() < it->second->MinArgs()) return common::Errorf("Too few parameters supplied: '{}'", call.Name);
    return common::Errorf("Too many parameters supplied: '{}'", call.Name);
}

common::Status Evaluator::ReserveOutput(std::size_t bytes) {
    if (bytes > RemainingOutput()) {
        return Fail(common::Errorf("expression output exceeds the limit of {} bytes", kMaxOutputBytes));
    }
    produced_ += bytes;
    return {};
}

common::Result<Value> Evaluator::evaluateNode(const Node& node) {
    switch (node.NodeType()) {
    case Node::Type::Value: {
        const auto& value = static_cast<const ValueNode&>(node);
        if (value.Kind == TokenKind::NamedValue) return evaluateName(value);
        return value.Value;
    }
    case Node::Type::Function: {
        const auto& call = static_cast<const FunctionNode&>(node);
        auto found = std::ranges::find(calls_, &call, &std::pair<const FunctionNode*, const Function*>::first);
        if (found == calls_.end()) return Fail(common::Errorf("Unrecognized function: '{}'", call.Name));
        return found->second->Evaluate(*this, call.Args);
    }
    case Node::Type::Unary: {
        const auto& unary = static_cast<const UnaryNode&>(node);
        auto operand = evaluateNode(*unary.Operand);
        if (!operand) return operand;
        if (unary.Op != "!") return Fail(common::Errorf("unsupported unary operator {}", unary.Op));
        return Value(operand->IsFalsy());
    }
    case Node::Type::Binary: return evaluateBinary(static_cast<const BinaryNode&>(node));
    }
    return Fail("unknown node type");
}

common::Result<Value> Evaluator::evaluateName(const ValueNode& node) const {
    if (!context_.Variables) return Fail("no evaluation context");
    auto name = node.Value.ConvertToString();
    const auto* value = context_.Variables->Get(name);
    if (value == nullptr || value->IsNull()) return Fail(common::Errorf("undefined variable {}", name));
    return *value;
}

common::Result<Value> Evaluator::evaluateBinary(const BinaryNode& node) {
    auto left = evaluateNode(*node.Left);
    if (!left) return left;
    const auto& op = node.Op;
    bool access = op == "." || op == "[";
    if (access && node.Right->NodeType() == Node::Type::Value &&
        static_cast<const ValueNode&>(*node.Right).Kind == TokenKind::Wildcard) {
        return starFilter(*left);
    }
    if (op == "&&" && left->IsFalsy()) return left;
    if (op == "||" && left->IsTruthy()) return left;
    auto right = evaluateNode(*node.Right);
    if (!right) return right;
    if (op == "&&" || op == "||") return right;
    if (access) return processIndex(*left, *right);
    if (op == "==") return Value(left->AbstractEqual(*right));
    if (op == "!=") return Value(left->AbstractNotEqual(*right));
    if (op == "<") return Value(left->AbstractLessThan(*right));
    if (op == "<=") return Value(left->AbstractLessThanOrEqual(*right));
    if (op == ">") return Value(left->AbstractGreaterThan(*right));
    if (op == ">=") return Value(left->AbstractGreaterThanOrEqual(*right));
    return Fail(common::Errorf("unsupported operator {}", op));
}

}  // namespace quern::expr
