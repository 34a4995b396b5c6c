// The placeholder formatter of format(), and format strings split once when
// they are literals of the expression, so that evaluating only joins text.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

#include "common/error.h"
#include "quern/expr/value.h"

namespace quern::expr {

class Node;
class Tree;

// The string value of format with "{N}" and "{N:spec}" (the spec is
// ignored) replaced by args[N]; "{{" and "}}" stand for single braces.
// Errors: "invalid format string: %s" and "argument index %d out of range";
// a result longer than maxSize fails too.
common::Result<Value> Format(std::string_view format, std::span<const std::string_view> args,
                             std::size_t maxSize = std::numeric_limits<std::size_t>::max());

// A piece of a split format string: literal text, or the slot of an
// argument.
struct FormatPiece {
    static constexpr std::size_t kText = std::numeric_limits<std::size_t>::max();
    std::string_view Text;  // when Arg is kText
    std::size_t Arg;        // the argument index of a slot, or kText
};

struct FormatPlan {
    std::span<const FormatPiece> Pieces;  // in order, no empty texts
    std::size_t ArgsNeeded;               // 1 + the highest index of a slot; 0 when none
};

// The pieces of a valid format string, kept in tree (their texts point into
// format, which must live as long as the tree); nullptr for an invalid one,
// whose error Format words when the call is evaluated.
const FormatPlan* PlanFormat(Tree& tree, std::string_view format);

// What Format gives for the format string of plan, given at least
// plan.ArgsNeeded args.
common::Result<Value> FormatPlanned(const FormatPlan& plan, std::span<const std::string_view> args,
                                    std::size_t maxSize = std::numeric_limits<std::size_t>::max());

// For a call named format (without regard to case) whose first argument is
// a string literal with a valid format: gives that literal its plan
// (ValueNode::Plan). For the parsers, while they build tree.
void AttachFormatPlan(Tree& tree, std::string_view name, std::span<const Node* const> args);

}  // namespace quern::expr
