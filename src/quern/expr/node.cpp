#include "quern/expr/node.h"

#include <fmt/format.h>

#include "quern/expr/number.h"

namespace quern::expr {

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
