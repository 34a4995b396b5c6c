/*
 * Turns expression text into tokens one at a time, and checks each token against the last accepted
 * one. Next picks a reader from the first byte after blanks. Every reader hands its token to
 * createToken, except for a number that does not parse. createToken asks mayFollow whether the
 * token may come after last_; if it may, it records the kind and pushes or pops stack_ for
 * brackets. last_ and stack_ are the only state shared across calls, so the tokens must be read in
 * order from one Lexer. StringLiteralText later turns the raw text of a String token into its
 * contents.
 */
#include "quern/expr/lexer.h"

#include <limits>

#include "quern/expr/byte_classes.h"
#include "quern/expr/number.h"

namespace quern::expr {

namespace {

using Kind = TokenKind;

// Sets of token kinds as bit masks.
constexpr unsigned bit(Kind kind) { return 1u << static_cast<unsigned>(kind); }
// The masks are built with a fold expression over bit. Each TokenKind value must be below 32, or
// the shift does not fit in an unsigned.
template <class... Kinds>
constexpr unsigned kinds(Kinds... k) {
    return (bit(k) | ...);
}

// Kinds after which a value (a literal, a name, a group, "!") may start.
constexpr unsigned kBeforeValue = kinds(Kind::Separator, Kind::StartGroup, Kind::StartParameters, Kind::StartIndex,
                                        Kind::Operator);
// Kinds that end a value, after which a binary operator or a closing
// bracket may come.
constexpr unsigned kAfterValue = kinds(Kind::EndGroup, Kind::EndParameters, Kind::EndIndex, Kind::Wildcard, Kind::Null,
                                       Kind::Boolean, Kind::Number, Kind::String, Kind::PropertyName, Kind::NamedValue);
// Kinds that end something that can be indexed or dereferenced.
constexpr unsigned kBeforeAccess = kinds(Kind::EndGroup, Kind::EndParameters, Kind::EndIndex, Kind::Wildcard,
                                         Kind::PropertyName, Kind::NamedValue);

}  // namespace

// Blanks are skipped before each token. Nothing is returned only when the text has run out.
std::optional<Token> Lexer::Next() {
    while (index_ < expr_.size() && IsExpressionSpace(static_cast<unsigned char>(expr_[index_]))) ++index_;
    if (index_ >= expr_.size()) return std::nullopt;
    char c = expr_[index_];
    auto single = [&](Kind kind) {
        ++index_;
        return createToken(kind, expr_.substr(index_ - 1, 1));
    };
    switch (c) {
    case '!':
    case '&':
    case '<':
    case '=':
    case '>':
    case '|': return readOperator();
    case '\'': return readString();
    // "(" right after a function name opens the parameters, so "f(" yields Function and then
    // StartParameters.
    case '(': return single(last_ == Kind::Function ? Kind::StartParameters : Kind::StartGroup);
    case ')':
        // For "f((a))", the first ")" sees StartGroup on top and yields EndGroup. That pops it, so
        // the second ")" sees StartParameters and yields EndParameters.
        return single(!stack_.empty() && stack_.back() == Kind::StartParameters ? Kind::EndParameters : Kind::EndGroup);
    case '*': return single(Kind::Wildcard);
    case ',': return single(Kind::Separator);
    case '[': return single(Kind::StartIndex);
    case ']': return single(Kind::EndIndex);
    case '.':
        // A "." after a value-ending token is a dereference. At the start, or after a separator,
        // an operator or an opening bracket, it begins a number such as ".5".
        if (last_ && (bit(*last_) & kBeforeValue) == 0) return single(Kind::Dereference);
        return readNumber();
    default:
        // "+" and "-" go to readNumber, so "-1" is a single Number token.
        if (c == '+' || c == '-' || (c >= '0' && c <= '9')) return readNumber();
        return readKeyword();
    }
}

// Compares the kind of the last accepted token with the set of kinds allowed before this kind. A
// "!" needs a place where a value may start. Other operators need a value before them.
bool Lexer::mayFollow(TokenKind kind, std::string_view raw) const {
    if (kind == Kind::Unexpected) return true;
    // Only these kinds, or "!", may open an expression.
    if (!last_) {
        return (bit(kind) & kinds(Kind::StartGroup, Kind::Number, Kind::String, Kind::Boolean, Kind::Null,
                                  Kind::Function, Kind::NamedValue)) != 0 ||
               (kind == Kind::Operator && raw == "!");
    }
    unsigned allowed = 0;
    switch (kind) {
    case Kind::StartGroup: allowed = kBeforeValue; break;
    case Kind::StartIndex:
    case Kind::Dereference: allowed = kBeforeAccess; break;
    case Kind::EndGroup:
    case Kind::EndIndex:
    case Kind::Separator: allowed = kAfterValue; break;
    case Kind::Wildcard: allowed = kinds(Kind::StartIndex, Kind::Dereference); break;
    case Kind::Operator: allowed = raw == "!" ? kBeforeValue : kAfterValue; break;
    case Kind::Number:
    case Kind::String:
    case Kind::Boolean:
    case Kind::Null:
    case Kind::Function:
    case Kind::NamedValue: allowed = kBeforeValue; break;
    case Kind::PropertyName: allowed = bit(Kind::Dereference); break;
    case Kind::StartParameters: allowed = bit(Kind::Function); break;
    // Allowing StartParameters just before it accepts an empty call such as "f()".
    case Kind::EndParameters: allowed = kAfterValue | bit(Kind::StartParameters); break;
    case Kind::Unexpected: return true;
    }
    return (bit(*last_) & allowed) != 0;
}

// A rejected token leaves last_ and stack_ untouched. Closing brackets pop whatever is on top,
// without checking its kind. index_ already points past the token.
Token Lexer::createToken(TokenKind kind, std::string_view raw, double number) {
    if (!mayFollow(kind, raw)) return Token{Kind::Unexpected, raw, 0, index_};
    last_ = kind;
    switch (kind) {
    case Kind::StartGroup:
    case Kind::StartIndex:
    case Kind::StartParameters: stack_.push_back(kind); break;
    case Kind::EndGroup:
    case Kind::EndIndex:
    case Kind::EndParameters:
        if (!stack_.empty()) stack_.pop_back();
        break;
    default: break;
    }
    return Token{kind, raw, number, index_};
}

// Two-byte operators are tried first, so "<=" is never read as "<" and then "=". A lone "&", "|"
// or "=" goes through createToken as Unexpected and becomes last_. No allowed set contains
// Unexpected, so every later token is rejected.
Token Lexer::readOperator() {
    auto start = index_;
    if (index_ + 1 < expr_.size()) {
        auto pair = expr_.substr(index_, 2);
        if (pair == "==" || pair == ">=" || pair == "||" || pair == "&&" || pair == "!=" || pair == "<=") {
            index_ += 2;
            return createToken(Kind::Operator, pair);
        }
    }
    char c = expr_[index_++];
    bool single = c == '!' || c == '<' || c == '>';
    return createToken(single ? Kind::Operator : Kind::Unexpected, expr_.substr(start, 1));
}

// A doubled quote continues the string. "'a''b'" is one token of six bytes. With no closing quote,
// the rest of the text becomes one Unexpected token.
Token Lexer::readString() {
    auto start = index_++;
    while (index_ < expr_.size()) {
        auto quote = expr_.find('\'', index_);
        if (quote == std::string_view::npos) break;
        if (quote + 1 < expr_.size() && expr_[quote + 1] == '\'') {
            index_ = quote + 2;
            continue;
        }
        index_ = quote + 1;
        return createToken(Kind::String, expr_.substr(start, index_ - start));
    }
    index_ = expr_.size();
    return createToken(Kind::Unexpected, expr_.substr(start));
}

Token Lexer::readNumber() {
    auto start = index_;
    while (index_ < expr_.size() && !kEndsNumber(expr_[index_])) ++index_;
    auto raw = expr_.substr(start, index_ - start);
    auto number = ParseNumber(raw);
    // This return bypasses createToken, so a bad number such as "1.2.3" leaves last_ and stack_ as
    // they were.
    if (!number) return Token{Kind::Unexpected, raw, 0, index_};
    return createToken(Kind::Number, raw, *number);
}

Token Lexer::readKeyword() {
    auto start = index_;
    while (index_ < expr_.size() && !kEndsWord(expr_[index_])) ++index_;
    auto word = expr_.substr(start, index_ - start);
    // After a dereference, any word is a property name, even "null" or "true".
    if (last_ == Kind::Dereference) return createToken(Kind::PropertyName, word);
    switch (word.size()) {  // the keywords, without comparing every word with each
    case 3:
        if (word == "NaN") return createToken(Kind::Number, word, std::numeric_limits<double>::quiet_NaN());
        break;
    case 4:
        if (word == "null") return createToken(Kind::Null, word);
        if (word == "true") return createToken(Kind::Boolean, word);
        break;
    case 5:
        if (word == "false") return createToken(Kind::Boolean, word);
        break;
    case 8:
        if (word == "Infinity") return createToken(Kind::Number, word, std::numeric_limits<double>::infinity());
        break;
    default: break;
    }
    // The "(" must follow the word directly. In "f (x)" the word is a NamedValue, and the "("
    // after it is rejected.
    if (index_ < expr_.size() && expr_[index_] == '(') return createToken(Kind::Function, word);
    return createToken(Kind::NamedValue, word);
}

// Expects the raw text of a complete String token, quotes included. For "'it''s'", the first quote
// of the pair is copied and the index skips the second, giving "it's".
std::string StringLiteralText(std::string_view raw) {
    auto inside = raw.substr(1, raw.size() - 2);
    if (inside.find('\'') == std::string_view::npos) return std::string(inside);
    std::string text;
    text.reserve(raw.size() - 2);
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        text += raw[i];
        if (raw[i] == '\'') ++i;  // the first of two
    }
    return text;
}

}  // namespace quern::expr
