#include "quern/expr/node.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "quern/expr/number.h"
#include "quern/expr/unicode_case.h"

namespace quern::expr {

namespace {

BinaryOp binaryOp(std::string_view op) {
    if (op.empty() || op.size() > 2) return BinaryOp::Unknown;
    const bool pair = op.size() == 2;
    if (pair && op[1] != (op[0] == '&' || op[0] == '|' ? op[0] : '=')) return BinaryOp::Unknown;
    switch (op[0]) {
    case '=': return pair ? BinaryOp::Equal : BinaryOp::Unknown;
    case '!': return pair ? BinaryOp::NotEqual : BinaryOp::Unknown;
    case '<': return pair ? BinaryOp::LessOrEqual : BinaryOp::Less;
    case '>': return pair ? BinaryOp::GreaterOrEqual : BinaryOp::Greater;
    case '&': return pair ? BinaryOp::And : BinaryOp::Unknown;
    case '|': return pair ? BinaryOp::Or : BinaryOp::Unknown;
    case '.': return pair ? BinaryOp::Unknown : BinaryOp::Property;
    case '[': return pair ? BinaryOp::Unknown : BinaryOp::Index;
    default: return BinaryOp::Unknown;
    }
}

bool isName(TokenKind kind) {
    return kind == TokenKind::NamedValue || kind == TokenKind::PropertyName || kind == TokenKind::Wildcard;
}

}  // namespace

ValueNode::ValueNode(TokenKind kind, expr::Value value)
    : Node(Type::Value, false), Kind(kind), Value(std::move(value)) {
    if (isName(kind) && Value.Kind() == ValueKind::String) NameHash = FoldHash(Value.AsString());
}

FunctionNode::FunctionNode(std::string name, std::vector<NodePtr> args)
    : Node(Type::Function, true), Name(std::move(name)), Args(std::move(args)), NameHash(FoldHash(Name)) {}

BinaryNode::BinaryNode(std::string op, NodePtr left, NodePtr right)
    : Node(Type::Binary, (left && left->HasCalls()) || (right && right->HasCalls())),
      Op(std::move(op)),
      Code(binaryOp(Op)),
      Left(std::move(left)),
      Right(std::move(right)) {}

std::string ValueNode::String() const {
    switch (Value.Kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Boolean: return Value.AsBool() ? "true" : "false";
    case ValueKind::Number: return FormatShortestNumber(Value.AsNumber());
    default: return Value.ConvertToString();
    }
}

std::string FunctionNode::String() const {
    std::string args;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        if (i > 0) args += ", ";
        args += Args[i]->String();
    }
    return fmt::format("{}({})", Name, args);
}

std::string BinaryNode::String() const { return fmt::format("({} {} {})", Left->String(), Op, Right->String()); }

std::string UnaryNode::String() const { return fmt::format("({}{})", Op, Operand->String()); }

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
        for (const auto& arg : static_cast<const FunctionNode&>(node).Args) VisitNode(*arg, visit);
        break;
    case Node::Type::Value: break;
    }
}

}  // namespace quern::expr
