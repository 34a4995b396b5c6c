/*
 * Builds the node types of a parsed expression and renders or walks their trees. HasCalls is
 * settled in each constructor from the node itself and its children. IsPath is settled the same
 * way for property chains, so children must exist before their parent. String renders a tree as
 * fully bracketed text for messages. VisitNode walks it depth first, each node before its
 * children.
 */
#include "quern/expr/node.h"

#include <fmt/format.h>

#include "quern/expr/number.h"
#include "quern/expr/unicode_case.h"

namespace quern::expr {

// NameHash is computed once here, so lookups can reuse it. Value stays default-constructed for
// names.
ValueNode::ValueNode(TokenKind kind, std::string_view name)
    : Node(Type::Value, false), Kind(kind), Name(name), NameHash(FoldHash(name)) {}

FunctionNode::FunctionNode(std::string_view name, std::span<const NodePtr> args)
    : Node(Type::Function, true), Name(name), Args(args), NameHash(FoldHash(name)) {}

namespace {

// "steps.x.outputs" is ((steps . x) . outputs). The inner node joins a NamedValue and a
// PropertyName, so it is a path. The outer node has that path on its left, so it is one too. A
// wildcard ("a.*"), an index ("a[0].b") or a call ("f().x") anywhere in the chain makes the result
// not a path.
bool isPath(BinaryOp op, const Node& left, const Node& right) {
    if (op != BinaryOp::Property || right.NodeType() != Node::Type::Value ||
        static_cast<const ValueNode&>(right).Kind != TokenKind::PropertyName) {
        return false;
    }
    if (left.NodeType() == Node::Type::Binary) return static_cast<const BinaryNode&>(left).IsPath;
    return left.NodeType() == Node::Type::Value && static_cast<const ValueNode&>(left).Kind == TokenKind::NamedValue;
}

}  // namespace

// HasCalls and IsPath are taken from the children here and never recomputed.
BinaryNode::BinaryNode(BinaryOp op, const Node& left, const Node& right)
    : Node(Type::Binary, left.HasCalls() || right.HasCalls()),
      Code(op),
      Left(&left),
      Right(&right),
      IsPath(isPath(op, left, right)) {}

std::string_view Spelling(BinaryOp op) {
    switch (op) {
    case BinaryOp::Equal: return "==";
    case BinaryOp::NotEqual: return "!=";
    case BinaryOp::Less: return "<";
    case BinaryOp::LessOrEqual: return "<=";
    case BinaryOp::Greater: return ">";
    case BinaryOp::GreaterOrEqual: return ">=";
    case BinaryOp::And: return "&&";
    case BinaryOp::Or: return "||";
    case BinaryOp::Property: return ".";
    case BinaryOp::Index: return "[";
    }
    return "";
}

// Every binary node is wrapped in parentheses with its spelling between the operands, so an index
// prints as "(a [ 0)". Literal numbers use FormatShortestNumber, and other non-null, non-boolean
// literals use ConvertToString.
std::string Node::String() const {
    switch (type_) {
    case Type::Value: {
        const auto& node = static_cast<const ValueNode&>(*this);
        switch (node.Kind) {
        case TokenKind::Wildcard:
        case TokenKind::PropertyName:
        case TokenKind::NamedValue: return std::string(node.Name);
        default: break;
        }
        switch (node.Value.Kind()) {
        case ValueKind::Null: return "null";
        case ValueKind::Boolean: return node.Value.AsBool() ? "true" : "false";
        case ValueKind::Number: return FormatShortestNumber(node.Value.AsNumber());
        default: return node.Value.ConvertToString();
        }
    }
    case Type::Function: {
        const auto& call = static_cast<const FunctionNode&>(*this);
        std::string args;
        for (std::size_t i = 0; i < call.Args.size(); ++i) {
            if (i > 0) args += ", ";
            args += call.Args[i]->String();
        }
        return fmt::format("{}({})", call.Name, args);
    }
    case Type::Binary: {
        const auto& binary = static_cast<const BinaryNode&>(*this);
        return fmt::format("({} {} {})", binary.Left->String(), Spelling(binary.Code), binary.Right->String());
    }
    case Type::Unary: return fmt::format("(!{})", static_cast<const UnaryNode&>(*this).Operand->String());
    }
    return "";
}

// The walk recurses once per level, so its stack depth grows with the depth of the tree.
void VisitNode(const Node& node, const std::function<void(const Node&)>& visit) {
    visit(node);
    switch (node.NodeType()) {
    case Node::Type::Unary: VisitNode(*static_cast<const UnaryNode&>(node).Operand, visit); break;
    case Node::Type::Binary: {
        const auto& binary = static_cast<const BinaryNode&>(node);
        VisitNode(*binary.Left, visit);
        VisitNode(*binary.Right, visit);
        break;
    }
    case Node::Type::Function:
        for (const auto* arg : static_cast<const FunctionNode&>(node).Args) VisitNode(*arg, visit);
        break;
    case Node::Type::Value: break;
    }
}

}  // namespace quern::expr
