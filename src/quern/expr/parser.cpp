/*
 * Turns the lexer's tokens into an expression tree by the shunting-yard method. Parser keeps a
 * stack of pending operators, brackets and function names, and a stack of operands that each carry
 * the depth of their subtree. Consume is called once per token: literals and names are pushed at
 * depth 1, operators first pop entries that bind at least as tight, and closing brackets unwind to
 * their opener and build index or call nodes. Finish pops what remains and needs exactly one
 * operand left. Parse tries the quick parser first and falls back to ParseAllForms, which reports
 * a later unexpected token ahead of an earlier parser error.
 */
#include "quern/expr/parser.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "quern/expr/format.h"
#include "quern/expr/lexer.h"
#include "quern/expr/quick_parser.h"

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
    const Node* node;
    std::size_t depth;  // levels of the tree below and including node
};

// Higher binds tighter, and pushOp pops entries whose value is at least the incoming one. For "a
// == b && c", at "&&" (6) the "==" (10) is popped first, so Equal becomes the left operand of And.
// Function names at 0 are never popped by an operator, and equal values such as "." after "." pop,
// so "a.b.c" groups left.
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

// A binary operator as the lexer spells it.
BinaryOp binaryOp(std::string_view op) {
    // Only the second character of "<=" and ">=" matters; "==", "!=", "&&" and "||" are decided by
    // their first character alone.
    const bool pair = op.size() == 2;
    switch (op[0]) {
    case '=': return BinaryOp::Equal;
    case '!': return BinaryOp::NotEqual;
    case '<': return pair ? BinaryOp::LessOrEqual : BinaryOp::Less;
    case '>': return pair ? BinaryOp::GreaterOrEqual : BinaryOp::Greater;
    case '&': return BinaryOp::And;
    default: return BinaryOp::Or;
    }
}

// The value of a literal token.
Value literal(const Token& token) {
    switch (token.Kind) {
    case Kind::Number: return token.Number;
    case Kind::String: return StringLiteralText(token.Raw);
    // A Boolean token is true only when spelled exactly "true".
    case Kind::Boolean: return token.Raw == "true";
    default: return {};
    }
}

// Takes the tokens one at a time, making the nodes in tree; Finish gives
// the root.
class Parser {
public:
    explicit Parser(Tree& tree) : tree_(tree) {}

    Status Consume(const Token& token) {
        switch (token.Kind) {
        case Kind::Number:
        case Kind::String:
        case Kind::Boolean:
        case Kind::Null: return pushNode(tree_.Add<ValueNode>(token.Kind, literal(token)), 1);
        case Kind::Wildcard:
        case Kind::PropertyName:
        case Kind::NamedValue: return pushNode(tree_.Add<ValueNode>(token.Kind, token.Raw), 1);
        // The current operand count marks where the call's arguments will begin. For "x && f(a,
        // b)", x is already on the stack, so StartPos is 1 and the two later operands become the
        // arguments.
        case Kind::Function: ops_.push_back({token.Kind, token.Raw, operands_.size()}); return {};
        case Kind::StartGroup:
        case Kind::StartIndex:
        case Kind::Dereference:
        case Kind::Operator:
        case Kind::StartParameters: return pushOp({token.Kind, token.Raw, 0});
        // A comma unwinds only the current argument's operators. The parameters "(" stays on the
        // stack for the next argument, and the argument's operand stays on the operand stack.
        case Kind::Separator: return popGroup(Kind::StartParameters);
        case Kind::EndGroup:
            if (auto status = popGroup(Kind::StartGroup); !status) return status;
            // popGroup leaves the "(" of the group; removing it leaves the group's operand in
            // place.
            ops_.pop_back();
            return {};
        case Kind::EndIndex: return pushIndex();
        case Kind::EndParameters: return pushFuncValue();
        case Kind::Unexpected: break;
        }
        return Fail("invalid expression");
    }

    // The root of the tokens consumed; at least one was.
    common::Result<const Node*> Finish() {
        while (!ops_.empty()) {
            const auto& top = ops_.back();
            // A bracket or function name still waiting means a bracket was never closed.
            if (isOpening(top.Kind) || top.Kind == Kind::Function) return Fail("mismatched parentheses");
            if (auto status = popOp(); !status) return Fail(status.error());
        }
        // No operand, or several operands with no operator between them, as in "a b", is rejected
        // here.
        if (operands_.size() != 1) return Fail("invalid expression");
        return operands_.back().node;
    }

private:
    Status pushNode(const Node& node, std::size_t depth) {
        // Every node passes through here, so the depth limit catches nesting through any operator,
        // index or call.
        if (depth > kMaxExpressionDepth) {
            return Fail(common::Errorf("expression is nested deeper than {} levels", kMaxExpressionDepth));
        }
        operands_.push_back({&node, depth});
        return {};
    }

    Operand popOperand() {
        auto operand = operands_.back();
        operands_.pop_back();
        return operand;
    }

    Status pushBinary(BinaryOp op) {
        if (operands_.size() < 2) return Fail("insufficient operands");
        // The right operand was pushed last, so it is popped first.
        auto right = popOperand();
        auto left = popOperand();
        // A node is one level above its deeper child: a left depth of 1 and a right depth of 3
        // give 4.
        auto depth = 1 + std::max(left.depth, right.depth);
        return pushNode(tree_.Add<BinaryNode>(op, *left.node, *right.node), depth);
    }

    Status pushOp(OpToken token) {
        while (!ops_.empty()) {
            const auto& top = ops_.back();
            if (precedence(top) < precedence(token)) break;
            // Openers stop the popping, so an operator inside a bracket never consumes operators
            // from outside it.
            if (isOpening(top.Kind)) break;
            // "!" groups to the right: in "!!a" both wait until the operand arrives, because
            // popping the first "!" at the second would find no operand.
            if (isNot(top) && isNot(token)) break;
            if (auto status = popOp(); !status) return status;
        }
        ops_.push_back(token);
        return {};
    }

    Status popOp() {
        auto top = ops_.back();
        ops_.pop_back();
        if (top.Kind == Kind::Dereference) return pushBinary(BinaryOp::Property);
        // Popping a bracket or a function name builds nothing.
        if (top.Kind != Kind::Operator) return {};  // a bracket or a function name
        if (top.Raw != "!") return pushBinary(binaryOp(top.Raw));
        if (operands_.empty()) return Fail("insufficient operands");
        auto operand = popOperand();
        return pushNode(tree_.Add<UnaryNode>(*operand.node), operand.depth + 1);
    }

    // Pops operators down to the innermost open bracket of the kind, which
    // stays on the stack.
    Status popGroup(Kind kind) {
        while (!ops_.empty()) {
            // The opener is left for the caller, which removes it or, for a comma, keeps it.
            if (ops_.back().Kind == kind) return {};
            if (auto status = popOp(); !status) return status;
        }
        return Fail("mismatched parentheses");
    }

    Status pushIndex() {
        if (auto status = popGroup(Kind::StartIndex); !status) return status;
        // The "[" is dropped, and the container and the index expression become an Index node.
        ops_.pop_back();
        return pushBinary(BinaryOp::Index);
    }

    Status pushFuncValue() {
        if (auto status = popGroup(Kind::StartParameters); !status) return status;
        ops_.pop_back();
        // A parameter list must follow a function name.
        if (ops_.empty() || ops_.back().Kind != Kind::Function) return Fail("expected function token");
        auto function = ops_.back();
        ops_.pop_back();
        if (operands_.size() < function.StartPos) return Fail("insufficient operands");
        const std::size_t count = operands_.size() - function.StartPos;
        // The arguments are copied into pointer storage held by the tree because their operand
        // entries are dropped below.
        auto** args = tree_.AddPointers(count);
        // A call with no arguments ends at depth 1.
        std::size_t depth = 0;
        for (std::size_t i = 0; i < count; ++i) {
            depth = std::max(depth, operands_[function.StartPos + i].depth);
            args[i] = operands_[function.StartPos + i].node;
        }
        operands_.resize(function.StartPos);
        AttachFormatPlan(tree_, function.Raw, std::span<const Node* const>(args, count));
        return pushNode(tree_.Add<FunctionNode>(function.Raw, std::span<const NodePtr>(args, count)), depth + 1);
    }

    Tree& tree_;
    // Typical expressions fit without allocating.
    boost::container::small_vector<OpToken, 16> ops_;
    boost::container::small_vector<Operand, 16> operands_;
};

}  // namespace

common::Result<Tree> Parse(std::string_view expression) {
    // Whatever the quick parser refuses, errors included, is decided by the full parser.
    if (auto tree = ParseCommonForms(expression)) return std::move(*tree);
    return ParseAllForms(expression);
}

common::Result<Tree> ParseAllForms(std::string_view expression) {
    auto unexpected = [](const Token& token) {
        return Fail(common::Errorf("unexpected token {} at position {}", token.Raw, token.Index));
    };
    Tree tree(ExpressionSizeHint(expression.size()));
    Lexer lexer(tree.Keep(expression));  // names point into the tree's copy
    Parser parser(tree);
    bool any = false;
    while (auto token = lexer.Next()) {
        if (token->Kind == Kind::Unexpected) return unexpected(*token);
        any = true;
        if (auto status = parser.Consume(*token); !status) {
            // A token the lexer rejects further on is the error to report.
            while (auto rest = lexer.Next()) {
                if (rest->Kind == Kind::Unexpected) return unexpected(*rest);
            }
            return Fail(status.error());
        }
    }
    // A text with no tokens, such as blanks only, parses as a null literal.
    if (!any) {
        tree.SetRoot(tree.Add<ValueNode>(Kind::Null, Value()));
        return tree;
    }
    auto root = parser.Finish();
    if (!root) return Fail(std::move(root.error()));
    tree.SetRoot(**root);
    return tree;
}

}  // namespace quern::expr
