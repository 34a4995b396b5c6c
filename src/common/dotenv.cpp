/*
 * Parses dotenv text into an ordered list of name/value pairs and, in LoadDotenv, exports them
 * into the process environment. One Parser walks the text once with a cursor and a line counter.
 * Parse sends each line to blank skipping, comment skipping or an assignment, and each assignment
 * reads its value through one of three quoting readers. The entries parsed so far stay in the
 * parser, so later $NAME references see them before the lookup callback is tried.
 */
#include "common/dotenv.h"

#include <cerrno>
#include <cstdlib>

#include "common/env.h"
#include "common/fs.h"

namespace common {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Walks the text once, keeping the line number for errors.
class Parser {
public:
    Parser(std::string_view text, const DotenvLookup& lookup) : text_(text), lookup_(lookup) {
        // A UTF-8 byte-order mark is dropped once, at the start, so it is not read as part of the
        // first name.
        if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    }

    Result<DotenvEntries> Parse() {
        while (pos_ < text_.size()) {
            skipBlanks();
            if (atLineEnd()) {
                endLine();
                continue;
            }
            if (peek() == '#') {
                skipToLineEnd();
                continue;
            }
            // assignment consumes its own line end, including any trailing comment, so the loop
            // resumes at the next line.
            auto entry = assignment();
            if (!entry) return Fail(entry.error());
            entries_.push_back(std::move(*entry));
        }
        return std::move(entries_);
    }

private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool atEnd() const { return pos_ >= text_.size(); }
    // At a line feed, a carriage return line feed, or the end of the text.
    bool atLineEnd() const {
        // A carriage return counts as a line end only before a line feed or as the text's last
        // byte; anywhere else it is an ordinary character of a value.
        return atEnd() || text_[pos_] == '\n' ||
               (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ||
               (text_[pos_] == '\r' && pos_ + 1 == text_.size());
    }
    void skipBlanks() {
        while (!atEnd() && isBlank(text_[pos_])) ++pos_;
    }
    // Steps over the line end at the cursor (see atLineEnd).
    void endLine() {
        if (!atEnd() && text_[pos_] == '\r') ++pos_;
        if (atEnd()) return;
        ++pos_;
        ++line_;
    }
    void skipToLineEnd() {
        while (!atLineEnd()) ++pos_;
        endLine();
    }
    Error lineError(std::string_view what) const { return Errorf("line {}: {}", line_, what); }

    Result<std::pair<std::string, std::string>> assignment() {
        auto name = readName();
        // export is a keyword only when a blank follows it; export=1 assigns a variable named
        // export.
        if (name == "export" && isBlank(peek())) {
            skipBlanks();
            name = readName();
        }
        if (name.empty()) return Fail(lineError("expected NAME=VALUE"));
        // The name must end at a blank, an "=" or the line end; for example, A-B=1 stops at "-"
        // and fails here.
        if (!atLineEnd() && !isBlank(peek()) && peek() != '=') return Fail(lineError("invalid variable name"));
        skipBlanks();
        if (peek() != '=') return Fail(lineError("expected \"=\" after " + name));
        ++pos_;
        skipBlanks();
        // start records the line where the value begins, because a quoted value can span lines and
        // move line_ past it.
        const int start = line_;
        auto value = readValue();
        if (!value) return Fail(value.error());
        if (value->find('\0') != std::string::npos)
            return Fail(Errorf("line {}: a NUL byte in the value of {}", start, name));
        return std::pair{std::move(name), std::move(*value)};
    }

    std::string readName() {
        std::string name;
        if (!isNameStart(peek())) return name;
        while (isNameChar(peek())) name += text_[pos_++];
        return name;
    }

    Result<std::string> readValue() {
        Result<std::string> value;
        if (peek() == '\'') {
            value = singleQuoted();
        } else if (peek() == '"') {
            value = doubleQuoted();
        } else {
            // Unquoted values consume their own line end and comment, so they skip the
            // closing-quote checks below.
            return unquoted();
        }
        if (!value) return value;
        skipBlanks();
        if (peek() == '#') {
            skipToLineEnd();
            return value;
        }
        if (!atLineEnd()) return Fail(lineError("text after the closing quote"));
        endLine();
        return value;
    }

    Result<std::string> singleQuoted() {
        const int start = line_;
        ++pos_;
        auto close = text_.find('\'', pos_);
        if (close == std::string_view::npos) return Fail(Errorf("line {}: unterminated quoted value", start));
        std::string value(text_.substr(pos_, close - pos_));
        // Single quotes have no escapes or expansion, so only the newlines taken need counting to
        // keep line_ right.
        countLines(value);
        pos_ = close + 1;
        return value;
    }

    Result<std::string> doubleQuoted() {
        const int start = line_;
        ++pos_;
        std::string value;
        while (!atEnd()) {
            char c = text_[pos_++];
            if (c == '"') return value;
            if (c == '\n') ++line_;
            if (c == '\\' && !atEnd()) {
                char next = text_[pos_++];
                switch (next) {
                case 'n': value += '\n'; break;
                case 'r': value += '\r'; break;
                case 't': value += '\t'; break;
                case '"':
                case '\\':
                case '$': value += next; break;
                // An unknown escape keeps the backslash and steps back, so the next character is
                // read again normally: \q stays \q, and a backslash before a line feed still
                // counts the line.
                default: value += '\\'; --pos_;
                }
                continue;
            }
            if (c == '$') {
                auto expanded = expand();
                if (!expanded) return Fail(expanded.error());
                value += *expanded;
                continue;
            }
            value += c;
        }
        return Fail(Errorf("line {}: unterminated quoted value", start));
    }

    Result<std::string> unquoted() {
        std::string value;
        while (!atLineEnd()) {
            char c = text_[pos_++];
            // A # opens a comment only at the start of the value or after a blank: a#b stays a#b,
            // while a #b yields a.
            if (c == '#' && (value.empty() || isBlank(value.back()))) {
                while (!atLineEnd()) ++pos_;
                break;
            }
            if (c == '\\' && peek() == '$') {
                value += text_[pos_++];
                continue;
            }
            if (c == '$') {
                auto expanded = expand();
                if (!expanded) return Fail(expanded.error());
                value += *expanded;
                continue;
            }
            value += c;
        }
        endLine();
        while (!value.empty() && isBlank(value.back())) value.pop_back();
        return value;
    }

    // After a "$": the value of $NAME or ${NAME}, or "$" itself when no name follows.
    Result<std::string> expand() {
        std::string name;
        if (peek() == '{') {
            auto close = text_.find('}', pos_);
            auto line = text_.find('\n', pos_);
            if (close == std::string_view::npos || (line != std::string_view::npos && line < close))
                return Fail(lineError("unterminated \"${\""));
            // Whatever lies between the braces is taken as the name without checks; only the
            // closing brace must come before the next line feed.
            name = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
        } else {
            name = readName();
            // A $ that is not followed by a name start, as in a$1, stays literal, and the next
            // character is read normally.
            if (name.empty()) return std::string("$");
        }
        // Searching backwards finds the latest definition: after A=1 and A=2, B=$A gives B the
        // value 2. Only earlier lines are seen, because an entry is added after its assignment is
        // read.
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->first == name) return it->second;
        }
        // A name that is unset everywhere, or any name when there is no lookup, expands to an
        // empty string.
        return lookup_ ? lookup_(name).value_or("") : std::string();
    }

    void countLines(std::string_view taken) {
        for (char c : taken) line_ += c == '\n' ? 1 : 0;
    }

    std::string_view text_;
    const DotenvLookup& lookup_;
    std::size_t pos_ = 0;
    int line_ = 1;
    DotenvEntries entries_;
};

}  // namespace

Result<DotenvEntries> ParseDotenv(std::string_view text, const DotenvLookup& lookup) {
    return Parser(text, lookup).Parse();
}

Status LoadDotenv(const std::string& path) {
    auto text = ReadFile(path);
    if (!text) return Fail(text.error());
    auto entries = ParseDotenv(*text, LookupEnv);
    if (!entries) return Fail(Error::Wrap(path, entries.error()));
    // Variables are set only after the whole file has parsed, and each one overwrites any existing
    // value. A reference not defined earlier in the file expands against the environment as it was
    // before loading.
    for (const auto& [name, value] : *entries) {
        if (::setenv(name.c_str(), value.c_str(), 1) != 0) return Fail(PathError("setenv", name, errno));
    }
    return {};
}

}  // namespace common
