// The nodes of a parsed expression. A Tree (tree.h) owns them: nodes point
// at each other and at the text of their names, all kept in the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "quern/expr/token.h"
#include "quern/expr/value.h"

namespace quern::expr {

class Node;
struct FormatPlan;
// A node of a tree, which owns it.
using NodePtr = const Node*;

class Node {
public:
    enum class Type : std::uint8_t { Value, Function, Binary, Unary };

    Type NodeType() const { return type_; }
    // Whether the node is a function call or has one below it.
    bool HasCalls() const { return hasCalls_; }
    // The node as text for messages: "(github . event_name)", "format(x, 1)".
    std::string String() const;

protected:
    Node(Type type, bool hasCalls) : type_(type), hasCalls_(hasCalls) {}

private:
    Type type_;
    bool hasCalls_;
};

// A literal (Number, String, Boolean, Null: the value) or a name (Wildcard,
// PropertyName, NamedValue: its text).
class ValueNode final : public Node {
public:
    // A literal.
    ValueNode(TokenKind kind, expr::Value value) : Node(Type::Value, false), Kind(kind), Value(std::move(value)) {}
    // A name; the text lives as long as the node.
    ValueNode(TokenKind kind, std::string_view name);

    TokenKind Kind;
    expr::Value Value;      // literals
    std::string_view Name;  // names
    // Names: FoldHash of Name, for the lookups of every evaluation.
    std::size_t NameHash = 0;
    // The split format string of a format() call; nullptr for the rest.
    const FormatPlan* Plan = nullptr;
};

class FunctionNode final : public Node {
public:
    // The name and the arguments live as long as the node.
    FunctionNode(std::string_view name, std::span<const NodePtr> args);

    std::string_view Name;  // as written
    std::span<const NodePtr> Args;
    std::size_t NameHash;  // FoldHash of Name
};

// The operators of BinaryNode.
enum class BinaryOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, And, Or, Property, Index };

// == != < <= > >= && ||, "." (property access, Right is a PropertyName or
// Wildcard) and "[" (index access).
class BinaryNode final : public Node {
public:
    BinaryNode(BinaryOp op, const Node& left, const Node& right);

    BinaryOp Code;
    NodePtr Left;
    NodePtr Right;
    // A chain of property names on a named value: "steps.x.outputs".
    bool IsPath;
};

// The operator as written: "==", "&&", "." or "[".
std::string_view Spelling(BinaryOp op);

// "!".
class UnaryNode final : public Node {
public:
    explicit UnaryNode(const Node& operand) : Node(Type::Unary, operand.HasCalls()), Operand(&operand) {}

    NodePtr Operand;
};

// Calls visit with node and then with each node below it, depth first, each
// node before its children: the operand, Left before Right, arguments in
// order.
void VisitNode(const Node& node, const std::function<void(const Node&)>& visit);

}  // namespace quern::expr
