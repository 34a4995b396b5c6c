#include "quern/expr/parser.h"

#include <algorithm>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "quern/expr/lexer.h"

namespace quern::expr {

namespace {

using Kind = TokenKind;
using common::Fail;
using common::Status;

// An operator, bracket or function name waiting on the operator stack.
struct OpToken {
    TokenKind Kind = TokenKind::Unexpected;
    std::string_view Raw;
    std::size_t StartPos = 0;  // functions: the operand-stack depth at the name
};

struct Operand {
    NodePtr node;
    std::size_t depth;  // levels of the tree below and including node
};

int precedence(const OpToken& token) {
    switch (token.Kind) {
    case Kind::StartGroup: return 20;
    case Kind::StartIndex:
    case Kind::Dereference:
    case Kind::StartParameters: return 19;
    case Kind::Operator: {
        const auto& op = token.Raw;
        if (op == "!") return 16;
        if (op == "<" || op == "<=" || op == ">" || op == ">=") return 11;
        if (op == "==" || op == "!=") return 10;
        if (op == "&&") return 6;
        return 5;  // ||
    }
    default: return 0;  // a function name
    }
}

bool isOpening(Kind kind) {
    return kind == Kind::StartGroup || kind == Kind::StartIndex || kind == Kind::StartParameters;
}

bool isNot(const OpToken& token) { return token.Kind == Kind::Operator && token.Raw == "!"; }

// Takes the tokens one at a time; Finish gives the tree.
class Parser {
public:
    Status Consume(Token&& token) {
        switch (token.Kind) {
        case Kind::Number:
        case Kind::String:
        case Kind::Boolean:
        case Kind::Null: return pushNode(std::make_unique<ValueNode>(token.Kind, std::move(token.Value)), 1);
        case Kind::Wildcard:
        case Kind::PropertyName:
        case Kind::NamedValue: return pushNode(std::make_unique<ValueNode>(token.Kind, expr::Value(token.Raw)), 1);
        case Kind::Function: ops_.push_back({token.Kind, token.Raw, operands_.size()}); return {};
        case Kind::StartGroup:
        case Kind::StartIndex:
        case Kind::Dereference:
        case Kind::Operator:
        case Kind::StartParameters: return pushOp({token.Kind, token.Raw, 0});
        case Kind::Separator: return popGroup(Kind::StartParameters);
        case Kind::EndGroup:
            if (auto status = popGroup(Kind::StartGroup); !status) return status;
            ops_.pop_back();
            return {};
        case Kind::EndIndex: return pushIndex();
        case Kind::EndParameters: return pushFuncValue();
        case Kind::Unexpected: break;
        }
        return Fail("invalid expression");
    }

    // The tree of the tokens consumed; at least one was.
    common::Result<NodePtr> Finish() {
        while (!ops_.empty()) {
            const auto& top = ops_.back();
            if (isOpening(top.Kind) || top.Kind == Kind::Function) return Fail("mismatched parentheses");
            if (auto status = popOp(); !status) return Fail(status.error());
        }
        if (operands_.size() != 1) return Fail("invalid expression");
        return std::move(operands_.back().node);
    }

private:
    Status pushNode(NodePtr node, std::size_t depth) {
        if (depth > kMaxExpressionDepth) {
            return Fail(common::Errorf("expression is nested deeper than {} levels", kMaxExpressionDepth));
        }
        operands_.push_back({std::move(node), depth});
        return {};
    }

    Operand popOperand() {
        auto operand = std::move(operands_.back());
        operands_.pop_back();
        return operand;
    }

    Status pushBinary(std::string op) {
        if (operands_.size() < 2) return Fail("insufficient operands");
        auto right = popOperand();
        auto left = popOperand();
        auto depth = 1 + std::max(left.depth, right.depth);
        return pushNode(std::make_unique<BinaryNode>(std::move(op), std::move(left.node), std::move(right.node)),
                        depth);
    }

    Status pushOp(OpToken token) {
        while (!ops_.empty()) {
            const auto& top = ops_.back();
            if (precedence(top) < precedence(token)) break;
            if (isOpening(top.Kind)) break;
            if (isNot(top) && isNot(token)) break;
            if (auto status = popOp(); !status) return status;
        }
        ops_.push_back(token);
        return {};
    }

    Status popOp() {
        auto top = ops_.back();
        ops_.pop_back();
        if (top.Kind == Kind::Dereference) return pushBinary(".");
        if (top.Kind != Kind::Operator) return {};  // a bracket or a function name
        if (top.Raw != "!") return pushBinary(std::string(top.Raw));
        if (operands_.empty()) return Fail("insufficient operands");
        auto operand = popOperand();
        return pushNode(std::make_unique<UnaryNode>("!", std::move(operand.node)), operand.depth + 1);
    }

    // Pops operators down to the innermost open bracket of the kind, which
    // stays on the stack.
    Status popGroup(Kind kind) {
        while (!ops_.empty()) {
            if (ops_.back().Kind == kind) return {};
            if (auto status = popOp(); !status) return status;
        }
        return Fail("mismatched parentheses");
    }

    Status pushIndex() {
        if (auto status = popGroup(Kind::StartIndex); !status) return status;
        ops_.pop_back();
        return pushBinary("[");
    }

    Status pushFuncValue() {
        if (auto status = popGroup(Kind::StartParameters); !status) return status;
        ops_.pop_back();
        if (ops_.empty() || ops_.back().Kind != Kind::Function) return Fail("expected function token");
        auto function = ops_.back();
        ops_.pop_back();
        if (operands_.size() < function.StartPos) return Fail("insufficient operands");
        std::vector<NodePtr> args;
        args.reserve(operands_.size() - function.StartPos);
        std::size_t depth = 0;
        for (auto i = function.StartPos; i < operands_.size(); ++i) {
            depth = std::max(depth, operands_[i].depth);
            args.push_back(std::move(operands_[i].node));
        }
        operands_.resize(function.StartPos);
        return pushNode(std::make_unique<FunctionNode>(std::string(function.Raw), std::move(args)), depth + 1);
    }

    // Typical expressions fit without allocating.
    boost::container::small_vector<OpToken, 16> ops_;
    boost::container::small_vector<Operand, 16> operands_;
};

}  // namespace

common::Result<NodePtr> Parse(std::string_view expression) {
    auto unexpected = [](const Token& token) {
        return Fail(common::Errorf("unexpected token {} at position {}", token.Raw, token.Index));
    };
    Lexer lexer(expression);
    Parser parser;
    bool any = false;
    while (auto token = lexer.Next()) {
        if (token->Kind == Kind::Unexpected) return unexpected(*token);
        any = true;
        if (auto status = parser.Consume(std::move(*token)); !status) {
            // A token the lexer rejects further on is the error to report.
            while (auto rest = lexer.Next()) {
                if (rest->Kind == Kind::Unexpected) return unexpected(*rest);
            }
            return Fail(status.error());
        }
    }
    if (!any) return std::make_unique<ValueNode>(Kind::Null, expr::Value());
    return parser.Finish();
}

}  // namespace quern::expr
