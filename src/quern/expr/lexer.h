// The lexer of the expression language. It works on bytes (no UTF-8
// decoding), remembers the last token it accepted and the open brackets, and
// turns every token that may not follow the previous one, and every number
// that ParseNumber does not read (".github/x", "1.2.3"), into an Unexpected
// token.
#pragma once

#include <boost/container/small_vector.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quern/expr/token.h"

namespace quern::expr {

class Lexer {
public:
    explicit Lexer(std::string_view expr) : expr_(expr) {}

    // The next token, or nothing at the end of the text.
    std::optional<Token> Next();

private:
    Token createToken(TokenKind kind, std::string_view raw, double number = 0);
    bool mayFollow(TokenKind kind, std::string_view raw) const;
    Token readOperator();
    Token readString();
    Token readNumber();
    Token readKeyword();

    std::string_view expr_;
    std::size_t index_ = 0;
    std::optional<TokenKind> last_;
    boost::container::small_vector<TokenKind, 16> stack_;  // the open brackets
};

// The text of a String token's Raw: without the quotes around it, and with
// each doubled quote inside it single.
std::string StringLiteralText(std::string_view raw);

}  // namespace quern::expr
