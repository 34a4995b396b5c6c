// The evaluator of the expression language: evaluates a parsed tree against
// named values (the contexts) and functions.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "quern/expr/node.h"
#include "quern/expr/unicode_case.h"
#include "quern/expr/value.h"

namespace quern::expr {

class Evaluator;

// A function of the language. It gets its argument nodes unevaluated and
// evaluates them itself, so it decides what is evaluated and when.
class Function {
public:
    virtual ~Function() = default;
    // The fewest and the most arguments a call may give: a call outside
    // them fails the whole expression before anything is evaluated.
    virtual std::size_t MinArgs() const { return 0; }
    virtual std::size_t MaxArgs() const { return std::numeric_limits<std::size_t>::max(); }
    virtual common::Result<Value> Evaluate(Evaluator& evaluator, std::span<const NodePtr> args) const = 0;
};

// A function whose arguments are all evaluated, in order, before it runs
// (the first argument that fails fails the call); it gets their values.
class StrictFunction : public Function {
public:
    // Evaluates the arguments and applies the function to their values.
    common::Result<Value> Evaluate(Evaluator& evaluator, std::span<const NodePtr> args) const final;
    // The result for values, the values of the argument nodes args (which
    // tell what is known before evaluation, such as a literal's format
    // plan).
    virtual common::Result<Value> Apply(Evaluator& evaluator, std::span<const Value* const> values,
                                        std::span<const NodePtr> args) const = 0;
};

using FunctionPtr = std::shared_ptr<const Function>;
// Functions by name; names match without regard to case.
using FunctionTable = std::map<std::string, FunctionPtr, FoldLess>;

struct EvaluationContext {
    ObjectPtr Variables;  // the named values; none gives "no evaluation context"
    FunctionTable Functions;
};

// The most text (in bytes) that the functions of one evaluation may produce
// altogether; an expression that asks for more fails instead of exhausting
// memory.
inline constexpr std::size_t kMaxOutputBytes = std::size_t{128} << 20;

// Evaluates trees against one context. Used by one task at a time.
class Evaluator {
public:
    explicit Evaluator(EvaluationContext context);

    // Replaces the named values, for the evaluations that follow.
    void SetVariables(ObjectPtr variables) { context_.Variables = std::move(variables); }

    // The value of a tree. A tree evaluated from the outside (not from
    // within a function) first has every call checked, so that a bad call
    // fails even where it would not be reached: "Unrecognized function:
    // 'name'", "Too few parameters supplied: 'name'", "Too many parameters
    // supplied: 'name'" (the name as written).
    common::Result<Value> Evaluate(const Node& node);
    // Evaluate for the arguments of a function, without copying: the value
    // where it lives in the tree or the contexts, else in scratch.
    common::Result<const Value*> EvaluateArg(const Node& node, Value& scratch);
    // Parses (a parse failure is "parse error: <message>") and evaluates.
    common::Result<bool> EvaluateBoolean(std::string_view expression);
    common::Result<Value> EvaluateRaw(std::string_view expression);

    // Counts bytes of text a function produces against kMaxOutputBytes for
    // the evaluation under way; fails once the total passes it.
    common::Status ReserveOutput(std::size_t bytes);
    // Bytes still allowed in the evaluation under way.
    std::size_t RemainingOutput() const { return kMaxOutputBytes - produced_; }

private:
    struct Callee {
        const expr::Function* Function;
        const StrictFunction* Strict;  // the same function when it is strict, else nullptr
    };

    // Notes the function of each call below node in calls_; the first call
    // of a function that is missing or takes other argument counts, if any.
    const FunctionNode* resolveCalls(const Node& node);
    // Why resolveCalls stopped at the call.
    common::Error callError(const FunctionNode& call) const;
    // The function named as the call names it, or nullptr.
    const Callee* findFunction(const FunctionNode& call) const;
    // The value of node: a pointer into the tree or the contexts (which
    // outlive the evaluation), or else to scratch, which then holds a value
    // made for node. Names, literals, comparisons and boolean logic copy
    // and allocate nothing.
    common::Result<const Value*> evaluateNode(const Node& node, Value& scratch);
    common::Result<const Value*> evaluateName(const ValueNode& node) const;
    // The value of a path (BinaryNode::IsPath) found through objects only,
    // or nullptr when a step is no object (evaluateBinary knows what that
    // gives).
    common::Result<const Value*> lookupPath(const BinaryNode& path) const;
    // The value of the part of a path from its root on, given the value of
    // the root; nullptr when a step is no object.
    static const Value* followPath(const Node& node, const Value& root);
    common::Result<const Value*> evaluateBinary(const BinaryNode& node, Value& scratch);
    // The result of a call (in scratch) by the function resolveCalls found
    // for it; a strict function's arguments are evaluated here, on the
    // stack.
    common::Result<const Value*> evaluateCall(const FunctionNode& call, Value& scratch);

    EvaluationContext context_;
    struct IndexedFunction {
        std::size_t Hash;  // FoldHash of Name
        std::string Name;
        Callee Target;
    };
    // The functions of context_, for lookups by FoldHash.
    std::vector<IndexedFunction> functionIndex_;
    std::size_t depth_ = 0;     // nesting of Evaluate calls
    std::size_t produced_ = 0;  // output reserved by the evaluation under way
    struct ResolvedCall {
        const FunctionNode* Call;
        Callee Target;
    };
    // The function of each call of the tree under evaluation.
    std::vector<ResolvedCall> calls_;
};

}  // namespace quern::expr
