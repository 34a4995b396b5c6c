#include "quern/expr/quick_parser.h"

#include <algorithm>
#include <limits>

#include <boost/container/small_vector.hpp>

#include "quern/expr/byte_classes.h"
#include "quern/expr/format.h"
#include "quern/expr/lexer.h"
#include "quern/expr/number.h"
#include "quern/expr/parser.h"

namespace quern::expr {

namespace {

// Deeper nesting of groups, calls, indexes and "!" is left to the other
// parser, which needs no stack for it.
constexpr int kMaxNesting = 64;

// The binding strength of a binary operator; the higher, the tighter.
int strength(BinaryOp op) {
    switch (op) {
    case BinaryOp::Or: return 1;
    case BinaryOp::And: return 2;
    case BinaryOp::Equal:
    case BinaryOp::NotEqual: return 3;
    default: return 4;  // < <= > >=
    }
}

// A node made so far, with what the operator-precedence parser knows of it.
struct Part {
    const Node* node = nullptr;
    std::size_t depth = 0;    // levels of the tree below and including node
    bool accessible = false;  // "." and "[" may follow: not a literal
};

// Parses the tree's copy of the text. Every method returns false to give up;
// then nothing it made is used (the tree goes with it).
class QuickParser {
public:
    QuickParser(Tree& tree, std::string_view text) : tree_(tree), text_(text) {}

    // The whole text as one expression.
    bool Parse(Part& out) {
        if (!binary(1, out)) return false;
        skipSpace();
        return pos_ == text_.size();
    }

private:
    void skipSpace() {
        while (pos_ < text_.size() && IsExpressionSpace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    char peek(std::size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

    // The text from pos_ up to the first byte of ends.
    std::string_view readUntil(const ByteSet& ends) {
        const auto start = pos_;
        while (pos_ < text_.size() && !ends(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }

    bool keep(Part& out, const Node& node, std::size_t depth, bool accessible) {
        if (depth > kMaxExpressionDepth) return false;
        out = {&node, depth, accessible};
        return true;
    }

    // The binary operator at pos_ (after blanks), and its length; false for
    // anything else.
    bool binaryOperator(BinaryOp& op, std::size_t& length) const {
        const char c = peek(0);
        const bool equals = peek(1) == '=';
        length = 2;
        switch (c) {
        case '=': op = BinaryOp::Equal; return equals;
        case '!': op = BinaryOp::NotEqual; return equals;
        case '<': op = equals ? BinaryOp::LessOrEqual : BinaryOp::Less; break;
        case '>': op = equals ? BinaryOp::GreaterOrEqual : BinaryOp::Greater; break;
        case '&': op = BinaryOp::And; return peek(1) == '&';
        case '|': op = BinaryOp::Or; return peek(1) == '|';
        default: return false;
        }
        if (!equals) length = 1;
        return true;
    }

    // Operands joined by binary operators binding at least as tight as
    // minimum, left to right.
    bool binary(int minimum, Part& out) {
        if (!unary(out)) return false;
        for (;;) {
            skipSpace();
            BinaryOp op{};
            std::size_t length = 0;
            if (!binaryOperator(op, length) || strength(op) < minimum) return true;
            pos_ += length;
            Part right;
            if (!binary(strength(op) + 1, right)) return false;
            if (!keep(out, tree_.Add<BinaryNode>(op, *out.node, *right.node), 1 + std::max(out.depth, right.depth),
                      false)) {
                return false;
            }
        }
    }

    bool unary(Part& out) {
        skipSpace();
        if (!at('!') || peek(1) == '=') return postfix(out);
        ++pos_;
        if (++nesting_ > kMaxNesting) return false;
        Part operand;
        if (!unary(operand)) return false;
        --nesting_;
        return keep(out, tree_.Add<UnaryNode>(*operand.node), operand.depth + 1, false);
    }

    // A primary followed by property and index accesses.
    bool postfix(Part& out) {
        if (!primary(out)) return false;
        for (;;) {
            skipSpace();
            if (!at('.') && !at('[')) return true;
            if (!out.accessible) return false;
            const bool property = at('.');
            ++pos_;
            skipSpace();
            Part right;
            if (at('*')) {
                right = {&tree_.Add<ValueNode>(TokenKind::Wildcard, text_.substr(pos_++, 1)), 1, true};
            } else if (property) {
                if (!propertyName(right)) return false;
            } else {
                if (++nesting_ > kMaxNesting || !binary(1, right)) return false;
                --nesting_;
            }
            if (!property) {
                skipSpace();
                if (!at(']')) return false;
                ++pos_;
            }
            const auto op = property ? BinaryOp::Property : BinaryOp::Index;
            if (!keep(out, tree_.Add<BinaryNode>(op, *out.node, *right.node), 1 + std::max(out.depth, right.depth),
                      true)) {
                return false;
            }
        }
    }

    // The word after ".", whatever it is: a keyword is a name there.
    bool propertyName(Part& out) {
        const char c = peek(0);
        if (c == '\0' || c == '\'' || c == '+' || c == '-' || (c >= '0' && c <= '9') || kEndsWord(c)) return false;
        out = {&tree_.Add<ValueNode>(TokenKind::PropertyName, readUntil(kEndsWord)), 1, true};
        return true;
    }

    bool primary(Part& out) {
        const char c = peek(0);
        if (c == '(') {
            ++pos_;
            if (++nesting_ > kMaxNesting || !binary(1, out)) return false;
            --nesting_;
            skipSpace();
            if (!at(')')) return false;
            ++pos_;
            out.accessible = true;
            return true;
        }
        if (c == '\'') return string(out);
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            auto number = ParseNumber(readUntil(kEndsNumber));
            if (!number) return false;
            return literal(out, TokenKind::Number, *number);
        }
        if (c == '\0' || kEndsWord(c) || c == '&' || c == '|') return false;
        auto word = readUntil(kEndsWord);
        switch (word.size()) {
        case 3:
            if (word == "NaN") return literal(out, TokenKind::Number, std::numeric_limits<double>::quiet_NaN());
            break;
        case 4:
            if (word == "null") return literal(out, TokenKind::Null, Value());
            if (word == "true") return literal(out, TokenKind::Boolean, true);
            break;
        case 5:
            if (word == "false") return literal(out, TokenKind::Boolean, false);
            break;
        case 8:
            if (word == "Infinity") return literal(out, TokenKind::Number, std::numeric_limits<double>::infinity());
            break;
        default: break;
        }
        if (at('(')) return call(word, out);
        out = {&tree_.Add<ValueNode>(TokenKind::NamedValue, word), 1, true};
        return true;
    }

    bool literal(Part& out, TokenKind kind, Value value) {
        out = {&tree_.Add<ValueNode>(kind, std::move(value)), 1, false};
        return true;
    }

    // A single-quoted text, each doubled quote in it standing for one.
    bool string(Part& out) {
        const auto start = pos_++;
        bool doubled = false;
        for (;;) {
            const auto quote = text_.find('\'', pos_);
            if (quote == std::string_view::npos) return false;
            pos_ = quote + 1;
            if (!at('\'')) break;
            ++pos_;
            doubled = true;
        }
        const auto raw = text_.substr(start, pos_ - start);
        return literal(out, TokenKind::String,
                       doubled ? Value(StringLiteralText(raw)) : Value(raw.substr(1, raw.size() - 2)));
    }

    // The arguments of a call, from the "(" after the name.
    bool call(std::string_view name, Part& out) {
        ++pos_;
        if (++nesting_ > kMaxNesting) return false;
        boost::container::small_vector<Part, 8> args;
        skipSpace();
        if (at(')')) {
            ++pos_;
        } else {
            for (;;) {
                if (!binary(1, args.emplace_back())) return false;
                skipSpace();
                if (at(')')) break;
                if (!at(',')) return false;
                ++pos_;
            }
            ++pos_;
        }
        --nesting_;
        auto** pointers = tree_.AddPointers(args.size());
        std::size_t depth = 0;
        for (std::size_t i = 0; i < args.size(); ++i) {
            pointers[i] = args[i].node;
            depth = std::max(depth, args[i].depth);
        }
        AttachFormatPlan(tree_, name, std::span<const Node* const>(pointers, args.size()));
        return keep(out, tree_.Add<FunctionNode>(name, std::span<const NodePtr>(pointers, args.size())), depth + 1,
                    true);
    }

    Tree& tree_;
    std::string_view text_;
    std::size_t pos_ = 0;
    int nesting_ = 0;
};

}  // namespace

std::optional<Tree> ParseCommonForms(std::string_view expression) {
    Tree tree(ExpressionSizeHint(expression.size()));
    QuickParser parser(tree, tree.Keep(expression));  // names point into the tree's copy
    Part root;
    if (!parser.Parse(root)) return std::nullopt;
    tree.SetRoot(*root.node);
    return tree;
}

}  // namespace quern::expr
