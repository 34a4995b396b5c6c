#include "quern/expr/node.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "quern/expr/number.h"
#include "quern/expr/unicode_case.h"

namespace quern::expr {

namespace {

BinaryOp binaryOp(std::string_view op) {
    static constexpr std::pair<std::string_view, BinaryOp> kOps[] = {
        {"==", BinaryOp::Equal},       {"!=", BinaryOp::NotEqual}, {"<", BinaryOp::Less},
        {"<=", BinaryOp::LessOrEqual}, {">", BinaryOp::Greater},   {">=", BinaryOp::GreaterOrEqual},
        {"&&", BinaryOp::And},         {"||", BinaryOp::Or},       {".", BinaryOp::Property},
        {"[", BinaryOp::Index},
    };
    for (const auto& [text, code] : kOps) {
        if (text == op) return code;
    }
    return BinaryOp::Unknown;
}

bool isName(TokenKind kind) {
    return kind == TokenKind::NamedValue || kind == TokenKind::PropertyName || kind == TokenKind::Wildcard;
}

}  // namespace

ValueNode::ValueNode(TokenKind kind, expr::Value value) : Node(Type::Value), Kind(kind), Value(std::move(value)) {
    if (isName(kind) && Value.Kind() == ValueKind::String) NameHash = FoldHash(Value.AsString());
}

FunctionNode::FunctionNode(std::string name, std::vector<NodePtr> args)
    : Node(Type::Function), Name(std::move(name)), Args(std::move(args)), NameHash(FoldHash(Name)) {}

BinaryNode::BinaryNode(std::string op, NodePtr left, NodePtr right)
    : Node(Type::Binary), Op(std::move(op)), Code(binaryOp(Op)), Left(std::move(left)), Right(std::move(right)) {}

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
