/*
 * Evaluates parsed expression trees against an EvaluationContext of variables and functions. The
 * outermost Evaluate resets the output count, resolves every function call in the tree before
 * anything runs, and then walks the tree with evaluateNode. Each node yields a pointer to a value:
 * a literal in the tree, a variable's value in the context, a shared constant, or a scratch slot
 * supplied by the caller, so lookups avoid copies, and keep and the local lambda in evaluateBinary
 * move or copy into scratch when a pointer would outlive the local it points to. A "*" access
 * produces a filtered array, and property and index accesses on a filtered array then apply to
 * each element. depth_ tells the outermost call apart from nested calls that functions make
 * through EvaluateArg.
 */
#include "quern/expr/evaluator.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/strings.h"
#include "quern/expr/parser.h"

namespace quern::expr {

namespace {

using common::Fail;

const FilteredArray* asFiltered(const Value& value) {
    if (value.Kind() != ValueKind::Array) return nullptr;
    // The dynamic type marks a filtered array; an ordinary array gives nullptr.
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
    // A filtered array is flattened one level: filtered [[1, 2], {"a": 3}, 4] gives filtered [1,
    // 2, 3], because elements that are neither arrays nor objects add nothing.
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
        // A string index is used as the key itself; any other primitive is looked up by its
        // ConvertToString text.
        if (index.Kind() == ValueKind::String) return value.AsObject().Get(index.AsString());
        return value.AsObject().Get(index.ConvertToString());
    }
    if (value.Kind() == ValueKind::Array) {
        double number = std::floor(index.ConvertToNumber());
        // For example, 1.7 rounds down to 1 and finds element 1, while -0.5 rounds down to -1 and
        // finds nothing; the upper bound keeps the cast to size_t in range.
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
            // Elements where the index finds nothing are left out: filtered [{"a": 1}, {"b": 2}]
            // indexed by "a" gives filtered [1].
            if (const auto* item = indexValue(element, index)) found.push_back(*item);
        }
        return filteredValue(std::move(found));
    }
    const auto* item = indexValue(left, index);
    // Outside a filtered array, a miss gives a null value.
    return item != nullptr ? *item : Value();
}

// Static constants, so boolean results and misses can be returned as pointers that outlive any
// evaluation.
const Value kNull;
const Value kTrue(true);
const Value kFalse(false);

const Value* boolean(bool b) { return b ? &kTrue : &kFalse; }

// The value, moved to out when it is the local one of the caller: what
// evaluateNode returns outlives the call.
const Value* keep(const Value* value, Value& local, Value& out) {
    // For example, when the result points at the caller's local, the value is moved into out and
    // &out is returned; a pointer into the tree or context passes through untouched.
    if (value != &local) return value;
    out = std::move(local);
    return &out;
}

bool isWildcard(const Node& node) {
    return node.NodeType() == Node::Type::Value && static_cast<const ValueNode&>(node).Kind == TokenKind::Wildcard;
}

// The right side of a property access when it is a name.
const ValueNode* propertyName(const Node& node) {
    if (node.NodeType() != Node::Type::Value) return nullptr;
    const auto& name = static_cast<const ValueNode&>(node);
    return name.Kind == TokenKind::PropertyName ? &name : nullptr;
}

// The function applied to the values of args, each evaluated by
// evaluateArg(node, scratch) in order; up to kOnStack of them without an
// allocation.
template <class EvaluateArg>
common::Result<Value> applyStrict(const StrictFunction& function, Evaluator& evaluator, std::span<const NodePtr> args,
                                  EvaluateArg evaluateArg) {
    constexpr std::size_t kOnStack = 4;
    auto apply = [&](std::span<Value> scratch, std::span<const Value*> values) -> common::Result<Value> {
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Each argument has its own scratch slot, so pointers from earlier arguments stay
            // valid while the later ones are evaluated.
            auto value = evaluateArg(*args[i], scratch[i]);
            // The first failing argument ends the call; the arguments after it are not evaluated.
            if (!value) return Fail(std::move(value.error()));
            values[i] = *value;
        }
        return function.Apply(evaluator, values, args);
    };
    if (args.size() <= kOnStack) {
        std::array<Value, kOnStack> scratch;
        std::array<const Value*, kOnStack> values{};
        // Only the first args.size() slots are passed, so the function sees exactly one value per
        // argument.
        return apply(std::span(scratch).first(args.size()), std::span(values).first(args.size()));
    }
    std::vector<Value> scratch(args.size());
    std::vector<const Value*> values(args.size());
    return apply(scratch, values);
}

}  // namespace

common::Result<Value> StrictFunction::Evaluate(Evaluator& evaluator, std::span<const NodePtr> args) const {
    return applyStrict(*this, evaluator, args,
                       [&](const Node& node, Value& scratch) { return evaluator.EvaluateArg(node, scratch); });
}

Evaluator::Evaluator(EvaluationContext context) : context_(std::move(context)) {
    functionIndex_.reserve(context_.Functions.size());
    for (const auto& [name, function] : context_.Functions) {
        // Null entries are left out of the index, so calls to such a name fail to resolve.
        if (!function) continue;
        // The folded hash is computed once here and compared with the call's NameHash in
        // findFunction before any name comparison.
        functionIndex_.push_back({FoldHash(name),
                                  name,
                                  {function.get(), dynamic_cast<const StrictFunction*>(function.get())}});
    }
}

common::Result<Value> Evaluator::Evaluate(const Node& node) {
    // Only the outermost call resets the output count and the resolved calls; calls nested through
    // functions share them.
    if (depth_ == 0) {
        produced_ = 0;
        calls_.clear();
        // A call to an unknown function or with the wrong number of arguments anywhere in the tree
        // fails the whole evaluation before any function runs.
        if (const auto* bad = resolveCalls(node)) return Fail(callError(*bad));
    }
    ++depth_;
    Value scratch;
    auto value = evaluateNode(node, scratch);
    --depth_;
    if (!value) return Fail(std::move(value.error()));
    // A result held in scratch is moved out; one pointing into the tree, the context or a constant
    // is copied.
    if (*value == &scratch) return scratch;
    return **value;
}

common::Result<const Value*> Evaluator::EvaluateArg(const Node& node, Value& scratch) {
    // With no evaluation in progress, the argument gets the full Evaluate, its reset and its call
    // resolution, and the result is kept in scratch.
    if (depth_ == 0) {
        auto value = Evaluate(node);
        if (!value) return Fail(std::move(value.error()));
        scratch = std::move(*value);
        return &scratch;
    }
    ++depth_;
    auto value = evaluateNode(node, scratch);
    --depth_;
    return value;
}

common::Result<bool> Evaluator::EvaluateBoolean(std::string_view expression) {
    auto tree = Parse(expression);
    // Parse failures are wrapped as "parse error", so they can be told apart from evaluation
    // failures.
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
    // Subtrees without calls are skipped without being walked.
    if (!node.HasCalls()) return nullptr;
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
        const auto* callee = findFunction(call);
        // The call is rejected when its name is unknown or its argument count lies outside
        // [MinArgs, MaxArgs] of the function found.
        if (callee == nullptr || call.Args.size() < callee->Function->MinArgs() ||
            call.Args.size() > callee->Function->MaxArgs()) {
            return &call;
        }
        // A call is recorded before its arguments, so an outer call precedes the calls nested in
        // its arguments in calls_.
        calls_.push_back({&call, *callee});
        for (const auto* arg : call.Args) {
            if (const auto* bad = resolveCalls(*arg)) return bad;
        }
        return nullptr;
    }
    }
    return nullptr;
}

const Evaluator::Callee* Evaluator::findFunction(const FunctionNode& call) const {
    for (const auto& function : functionIndex_) {
        // The precomputed hash rules out most entries before any name comparison.
        if (function.Hash != call.NameHash) continue;
        // Names are written as the table has them ("format") or differ in
        // ASCII case ("fromJSON" for "fromjson") nearly always: those
        // comparisons first, the full case folding only when they fail.
        if (function.Name == call.Name || common::EqualFold(function.Name, call.Name) ||
            UnicodeEqualFold(function.Name, call.Name)) {
            return &function.Target;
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
    // Unknown names and too few arguments are checked first, so the remaining case is too many
    // arguments.
    return common::Errorf("Too many parameters supplied: '{}'", call.Name);
}

common::Status Evaluator::ReserveOutput(std::size_t bytes) {
    // On failure produced_ is left unchanged, so a refused reservation uses up nothing.
    if (bytes > RemainingOutput()) {
        return Fail(common::Errorf("expression output exceeds the limit of {} bytes", kMaxOutputBytes));
    }
    // The count runs over the whole outermost evaluation, as only depth 0 resets it.
    produced_ += bytes;
    return {};
}

common::Result<const Value*> Evaluator::evaluateNode(const Node& node, Value& scratch) {
    switch (node.NodeType()) {
    case Node::Type::Value: {
        const auto& value = static_cast<const ValueNode&>(node);
        // Other value nodes are literals, returned as pointers into the tree itself.
        if (value.Kind == TokenKind::NamedValue) return evaluateName(value);
        return &value.Value;
    }
    case Node::Type::Function: return evaluateCall(static_cast<const FunctionNode&>(node), scratch);
    case Node::Type::Unary: {
        Value local;
        auto operand = evaluateNode(*static_cast<const UnaryNode&>(node).Operand, local);
        if (!operand) return operand;
        // The only unary operator handled is negation: a falsy operand gives true.
        return boolean((*operand)->IsFalsy());
    }
    case Node::Type::Binary: {
        const auto& binary = static_cast<const BinaryNode&>(node);
        if (binary.IsPath) {
            auto found = lookupPath(binary);
            // A fast path result or error is final; nullptr means an intermediate value was not an
            // object, and the general evaluation decides.
            if (!found || *found != nullptr) return found;
        }
        return evaluateBinary(binary, scratch);
    }
    }
    return Fail("unknown node type");
}

common::Result<const Value*> Evaluator::evaluateCall(const FunctionNode& call, Value& scratch) {
    // Calls are matched by node address against those resolved for this outermost evaluation.
    auto found = std::ranges::find(calls_, &call, &ResolvedCall::Call);
    if (found == calls_.end()) return Fail(common::Errorf("Unrecognized function: '{}'", call.Name));
    // Strict functions get their arguments through evaluateNode directly; other functions evaluate
    // their argument nodes themselves.
    auto result = found->Target.Strict != nullptr
                      ? applyStrict(*found->Target.Strict, *this, call.Args,
                                    [&](const Node& arg, Value& argScratch) { return evaluateNode(arg, argScratch); })
                      : found->Target.Function->Evaluate(*this, call.Args);
    if (!result) return Fail(std::move(result.error()));
    scratch = std::move(*result);
    return &scratch;
}

common::Result<const Value*> Evaluator::evaluateName(const ValueNode& node) const {
    if (!context_.Variables) return Fail("no evaluation context");
    const auto* value = context_.Variables->GetHashed(node.Name, node.NameHash);
    // A variable that holds null is reported as undefined as well.
    if (value == nullptr || value->IsNull()) return Fail(common::Errorf("undefined variable {}", node.Name));
    return value;
}

common::Result<const Value*> Evaluator::lookupPath(const BinaryNode& path) const {
    const Node* rootNode = &path;
    while (rootNode->NodeType() == Node::Type::Binary) rootNode = static_cast<const BinaryNode&>(*rootNode).Left;
    auto root = evaluateName(static_cast<const ValueNode&>(*rootNode));
    if (!root) return root;
    return followPath(path, **root);
}

const Value* Evaluator::followPath(const Node& node, const Value& root) {
    if (node.NodeType() == Node::Type::Value) return &root;
    const auto& binary = static_cast<const BinaryNode&>(node);
    const auto* left = followPath(*binary.Left, root);
    // A non-object value on the way gives nullptr, handing the path back to evaluateBinary.
    if (left == nullptr || left->Kind() != ValueKind::Object) return nullptr;
    const auto& name = static_cast<const ValueNode&>(*binary.Right);
    const auto* found = left->AsObject().GetHashed(name.Name, name.NameHash);
    // A missing last property gives null: a.b.c with a.b = {} gives null, while a.b = 5 gives
    // nullptr.
    return found != nullptr ? found : &kNull;
}

common::Result<const Value*> Evaluator::evaluateBinary(const BinaryNode& node, Value& scratch) {
    Value leftLocal;
    auto left = evaluateNode(*node.Left, leftLocal);
    if (!left) return left;
    const Value& leftValue = **left;
    const auto op = node.Code;
    const bool access = op == BinaryOp::Property || op == BinaryOp::Index;
    // Both x.* and x[*] produce the filtered array of x's elements or values.
    if (access && isWildcard(*node.Right)) {
        scratch = starFilter(leftValue);
        return &scratch;
    }
    // And returns a falsy left operand itself, and Or a truthy one, without evaluating the right
    // side.
    if (op == BinaryOp::And && leftValue.IsFalsy()) return keep(*left, leftLocal, scratch);
    if (op == BinaryOp::Or && leftValue.IsTruthy()) return keep(*left, leftLocal, scratch);
    // What is found inside a value made here is copied out; inside the
    // contexts it is only pointed at.
    auto found = [&](const Value* item) -> const Value* {
        if (item == nullptr) return &kNull;
        // An item found inside a value held in leftLocal is copied to scratch, since leftLocal
        // ends when this call returns.
        if (*left != &leftLocal) return item;
        scratch = *item;
        return &scratch;
    };
    Value rightLocal;
    common::Result<const Value*> right = &rightLocal;
    // A property name on the right of an access is never evaluated as a variable.
    if (const auto* name = access ? propertyName(*node.Right) : nullptr) {
        if (leftValue.Kind() == ValueKind::Object)
            return found(leftValue.AsObject().GetHashed(name->Name, name->NameHash));
        // On anything but an object, the name is used as a string index, which indexValue applies
        // to arrays and filtered arrays.
        rightLocal = Value(name->Name);  // the name as an index, for what is not an object
    } else {
        right = evaluateNode(*node.Right, rightLocal);
        if (!right) return right;
    }
    const Value& rightValue = **right;
    switch (op) {
    case BinaryOp::And:
    // When And and Or did not stop at the left operand, the right operand's value is the result.
    case BinaryOp::Or: return keep(*right, rightLocal, scratch);
    case BinaryOp::Property:
    case BinaryOp::Index:
        // Once filtered, every further access keeps applying to each element.
        if (asFiltered(leftValue) != nullptr) {
            scratch = processIndex(leftValue, rightValue);
            return &scratch;
        }
        return found(indexValue(leftValue, rightValue));
    // Comparisons always give one of the two shared boolean constants.
    case BinaryOp::Equal: return boolean(leftValue.AbstractEqual(rightValue));
    case BinaryOp::NotEqual: return boolean(leftValue.AbstractNotEqual(rightValue));
    case BinaryOp::Less: return boolean(leftValue.AbstractLessThan(rightValue));
    case BinaryOp::LessOrEqual: return boolean(leftValue.AbstractLessThanOrEqual(rightValue));
    case BinaryOp::Greater: return boolean(leftValue.AbstractGreaterThan(rightValue));
    case BinaryOp::GreaterOrEqual: return boolean(leftValue.AbstractGreaterThanOrEqual(rightValue));
    }
    return Fail("unknown operator");
}

}  // namespace quern::expr
