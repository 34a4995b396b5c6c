// The tree of a parsed expression.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quern/expr/token.h"
#include "quern/expr/value.h"

namespace quern::expr {

class Node;
using NodePtr = std::unique_ptr<const Node>;

class Node {
public:
    enum class Type { Value, Function, Binary, Unary };

    virtual ~Node() = default;
    Type NodeType() const { return type_; }
    // Whether the node is a function call or has one below it.
    bool HasCalls() const { return hasCalls_; }
    // The node as text for messages: "(github . event_name)", "format(x, 1)".
    virtual std::string String() const = 0;

protected:
    Node(Type type, bool hasCalls) : type_(type), hasCalls_(hasCalls) {}

private:
    Type type_;
    bool hasCalls_;
};

// A literal (Number, String, Boolean, Null: the value) or a name (Wildcard,
// PropertyName, NamedValue: its text as a string).
class ValueNode final : public Node {
public:
    ValueNode(TokenKind kind, expr::Value value);
    std::string String() const override;

    TokenKind Kind;
    expr::Value Value;
    // Names: FoldHash of the text, for the lookups of every evaluation.
    std::size_t NameHash = 0;
};

class FunctionNode final : public Node {
public:
    FunctionNode(std::string name, std::vector<NodePtr> args);
    std::string String() const override;

    std::string Name;  // as written
    std::vector<NodePtr> Args;
    std::size_t NameHash;  // FoldHash of Name
};

// The operators of BinaryNode, as Op spells them.
enum class BinaryOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, And, Or, Property, Index, Unknown };

// Op is one of == != < <= > >= && || and "." (property access, Right is a
// PropertyName or Wildcard) and "[" (index access).
class BinaryNode final : public Node {
public:
    BinaryNode(std::string op, NodePtr left, NodePtr right);
    std::string String() const override;

    std::string Op;
    BinaryOp Code;  // Op as an enumerator; Unknown for any other text
    NodePtr Left;
    NodePtr Right;
};

// Op is "!".
class UnaryNode final : public Node {
public:
    UnaryNode(std::string op, NodePtr operand)
        : Node(Type::Unary, operand && operand->HasCalls()), Op(std::move(op)), Operand(std::move(operand)) {}
    std::string String() const override;

    std::string Op;
    NodePtr Operand;
};

// Calls visit with node and then with each node below it, depth first, each
// node before its children: the operand, Left before Right, arguments in
// order.
void VisitNode(const Node& node, const std::function<void(const Node&)>& visit);

}  // namespace quern::expr
