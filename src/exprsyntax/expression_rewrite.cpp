/*
 * Rewrites texts with embedded ${{ }} expressions into one format() call, and escapes text for
 * format strings and expressions. rewriteSubExpression scans with three states. Outside an
 * expression it copies text into the format string with braces doubled. Inside an expression it
 * looks for "}}", stepping over single-quoted strings with matchQuotedRest so that a "}}" in
 * quotes does not end the expression. Each expression becomes a numbered placeholder, and its
 * trimmed text becomes an argument.
 */
#include "exprsyntax/expression_rewrite.h"

#include <optional>
#include <vector>

#include "common/strings.h"

namespace exprsyntax {

namespace {

constexpr std::string_view kOpen = "${{";
constexpr std::string_view kClose = "}}";

// text with every c written twice.
std::string doubled(std::string_view text, char c) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        out += ch;
        if (ch == c) out += c;
    }
    return out;
}

// The length of the rest of a quoted string at the start of text, closing
// quote included ('' stands for a quote inside), or nothing when it is not
// closed.
std::optional<std::size_t> matchQuotedRest(std::string_view text) {
    // Example: for "ab''c' d" the quotes at 2 and 3 form a pair and are skipped, and the quote at
    // 5 closes the string, giving 6.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\'') continue;
        if (i + 1 < text.size() && text[i + 1] == '\'') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::nullopt;
}

}  // namespace

// Example: "{x}" becomes "{{x}}".
std::string escapeFormatString(std::string_view text) { return doubled(doubled(text, '{'), '}'); }

std::string escapeExpression(std::string_view text) {
    // Text without either marker cannot be read as an expression and is returned as it is.
    if (text.find(kOpen) == std::string_view::npos && text.find(kClose) == std::string_view::npos) {
        return std::string(text);
    }
    // Example: "a}}b'c" gives "${{ 'a}}b''c' }}".
    return "${{ '" + doubled(text, '\'') + "' }}";
}

common::Result<RewrittenExpression> rewriteSubExpression(std::string_view text, bool forceFormat) {
    // Both markers are needed; text with only one is returned unchanged, with Rewritten false.
    if (text.find(kOpen) == std::string_view::npos || text.find(kClose) == std::string_view::npos) {
        return RewrittenExpression{std::string(text), false};
    }
    enum class State { Outside, InExpression, InString };
    State state = State::Outside;
    std::string format;
    std::vector<std::string> expressions;
    std::size_t pos = 0;
    std::size_t expressionStart = 0;
    // The loop runs past the end of the text while inside an expression or string, so unclosed
    // input reaches its failure.
    while (pos < text.size() || state != State::Outside) {
        switch (state) {
        case State::Outside: {
            auto open = text.find(kOpen, pos);
            if (open == std::string_view::npos) {
                format += escapeFormatString(text.substr(pos));
                pos = text.size();
                break;
            }
            format += escapeFormatString(text.substr(pos, open - pos));
            pos = open + kOpen.size();
            expressionStart = pos;
            state = State::InExpression;
            break;
        }
        case State::InExpression: {
            auto close = text.find(kClose, pos);
            auto quote = text.find('\'', pos);
            // A "}}" counts only if it comes before the next quote. In "${{ '}}' }}" the quote
            // comes first, so the quoted "}}" is skipped and the last one closes the expression.
            if (close != std::string_view::npos && (quote == std::string_view::npos || close < quote)) {
                format += "{" + std::to_string(expressions.size()) + "}";
                expressions.emplace_back(common::TrimSpace(text.substr(expressionStart, close - expressionStart)));
                pos = close + kClose.size();
                state = State::Outside;
            } else if (quote != std::string_view::npos) {
                pos = quote + 1;
                state = State::InString;
            } else {
                return common::Fail("unclosed expression.");
            }
            break;
        }
        case State::InString: {
            auto end = matchQuotedRest(text.substr(pos));
            if (!end) return common::Fail("unclosed string.");
            pos += *end;
            state = State::InExpression;
            break;
        }
        }
    }
    // Example: "${{ x }}" leaves the format "{0}" and one expression, so "x" is returned as it is.
    if (expressions.size() == 1 && format == "{0}" && !forceFormat) {
        return RewrittenExpression{std::move(expressions.front()), true};
    }
    // The format string becomes a single-quoted literal, so its quotes are doubled: "it's ${{ x
    // }}" gives "format('it''s {0}', x)".
    std::string out = "format('" + doubled(format, '\'') + "'";
    // An empty expression is null: nothing in the text.
    for (const auto& expression : expressions) out += ", " + (expression.empty() ? "null" : expression);
    out += ")";
    return RewrittenExpression{std::move(out), true};
}

}  // namespace exprsyntax
