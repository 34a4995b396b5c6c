/*
 * Reads one JSON document into a Value in a single pass, and returns nullopt for any form it does
 * not take so that a fuller parser can decide. Reader moves one pointer from the start to the end
 * of the text. Document skips blanks, reads one value and allows only blanks after it. readValue
 * picks the object, array, string, literal-word or number reader by the first byte and passes the
 * nesting depth down. Strings without escapes are views into the text, while escaped ones are
 * built in unescaped_, which the next escaped string overwrites.
 */
#include "quern/expr/quick_json.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include <boost/container/small_vector.hpp>

namespace quern::expr {

namespace {

// readValue adds one level for each object or array, so the outermost container is at depth 1 and
// a 65th nested level fails.
constexpr int kMaxDepth = 64;
// Eighteen nines are below 10^18, which is below about 9.22e18, so neither the unsigned
// accumulation nor the signed cast can overflow.
constexpr int kMaxIntegerDigits = 18;  // below 2^63
// The digit count includes the integer part. 10^15 is below about 9.007e15, so converting the
// digits to a double is exact.
constexpr int kMaxDecimalDigits = 15;  // below 2^53: the full parser keeps every digit

// The powers of ten the full parser divides decimals by (exact doubles).
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one document from the text; every method returns false at the
// first thing it does not take, whatever the rest holds.
class Reader {
public:
    // Every read checks at_ against end_, so the text needs no terminator.
    explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Value> Document() {
        Value value;
        skipBlanks();
        if (!readValue(value, 0)) return std::nullopt;
        skipBlanks();
        // Trailing text such as the 2 in "1 2" rejects the whole document.
        if (at_ != end_) return std::nullopt;
        return value;
    }

private:
    void skipBlanks() {
        while (at_ != end_ && isBlank(*at_)) ++at_;
    }

    // Takes literal (the rest of true, false or null).
    bool word(std::string_view literal) {
        // The length check comes first so that comparing never reads past the end; "tru" at the
        // end of the text fails.
        if (static_cast<std::size_t>(end_ - at_) < literal.size() || std::string_view(at_, literal.size()) != literal) {
            return false;
        }
        at_ += literal.size();
        return true;
    }

    bool readValue(Value& out, int depth) {
        if (at_ == end_) return false;
        switch (*at_) {
        case '{': return readObject(out, depth + 1);
        case '[': return readArray(out, depth + 1);
        case '"': {
            std::string_view text;
            if (!readString(text)) return false;
            out = Value(text);
            return true;
        }
        // out is set before the word is checked; on failure the caller discards it.
        case 't': out = true; return word("true");
        case 'f': out = false; return word("false");
        case 'n': out = Value(); return word("null");
        // Digits, '-' and any other byte go to readNumber, which rejects what is not a number.
        default: return readNumber(out);
        }
    }

    bool readObject(Value& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++at_;  // {
        Object entries;
        skipBlanks();
        if (at_ != end_ && *at_ == '}') {
            ++at_;
            out = Value(std::move(entries));
            return true;
        }
        for (;;) {
            std::string_view key;
            if (at_ == end_ || *at_ != '"' || !readString(key)) return false;
            // The key is copied because reading the value may write a later escaped string into
            // unescaped_.
            std::string name(key);
            skipBlanks();
            if (at_ == end_ || *at_ != ':') return false;
            ++at_;
            skipBlanks();
            Value item;
            if (!readValue(item, depth)) return false;
            // A repeated key replaces the earlier value rather than adding an entry.
            entries.insert_or_assign(std::move(name), std::move(item));
            skipBlanks();
            if (at_ == end_) return false;
            if (*at_ == '}') break;
            // After a comma the loop requires a quoted key, so a trailing comma as in {"a":1,}
            // fails.
            if (*at_ != ',') return false;
            ++at_;
            skipBlanks();
        }
        ++at_;  // }
        out = Value(std::move(entries));
        return true;
    }

    bool readArray(Value& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++at_;  // [
        boost::container::small_vector<Value, 8> items;
        skipBlanks();
        if (at_ != end_ && *at_ == ']') {
            ++at_;
            out = Value(Array());
            return true;
        }
        for (;;) {
            // The value is read straight into a new slot; on failure the whole array is dropped.
            if (!readValue(items.emplace_back(), depth)) return false;
            skipBlanks();
            if (at_ == end_) return false;
            if (*at_ == ']') break;
            if (*at_ != ',') return false;
            ++at_;
            skipBlanks();
        }
        ++at_;  // ]
        out = Value(Array(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())));
        return true;
    }

    // The string at at_ (a quote) into text: a view of the document when it
    // has no escapes, else of unescaped_.
    bool readString(std::string_view& text) {
        const char* start = ++at_;
        while (at_ != end_ && *at_ != '"' && *at_ != '\\') {
            // Control bytes and every byte at or above 0x80 are refused, so multibyte UTF-8 text
            // is left to the full parser.
            if (static_cast<unsigned char>(*at_) < 0x20 || static_cast<unsigned char>(*at_) >= 0x80) return false;
            ++at_;
        }
        if (at_ == end_) return false;
        if (*at_ == '"') {
            text = std::string_view(start, static_cast<std::size_t>(at_ - start));
            ++at_;
            return true;
        }
        // At the first backslash, the text read so far is copied into unescaped_, and the loop
        // continues there.
        unescaped_.assign(start, at_);
        while (at_ != end_ && *at_ != '"') {
            const char c = *at_++;
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) return false;
            if (c != '\\') {
                unescaped_ += c;
                continue;
            }
            if (at_ == end_) return false;
            switch (*at_++) {
            case '"': unescaped_ += '"'; break;
            case '\\': unescaped_ += '\\'; break;
            case '/': unescaped_ += '/'; break;
            case 'b': unescaped_ += '\b'; break;
            case 'f': unescaped_ += '\f'; break;
            case 'n': unescaped_ += '\n'; break;
            case 'r': unescaped_ += '\r'; break;
            case 't': unescaped_ += '\t'; break;
            case 'u':
                if (!readUnicodeEscape()) return false;
                break;
            default: return false;
            }
        }
        // A string with no closing quote fails.
        if (at_ == end_) return false;
        ++at_;
        // The view stays valid only until the next escaped string is read.
        text = unescaped_;
        return true;
    }

    // The four hexadecimal digits after "\u" as UTF-8; surrogates are not
    // taken.
    bool readUnicodeEscape() {
        if (end_ - at_ < 4) return false;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexDigit(*at_++);
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        // Surrogates, including halves of pairs, are refused and left to the full parser.
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        if (code < 0x80) {
            unescaped_ += static_cast<char>(code);
        } else if (code < 0x800) {
            unescaped_ += static_cast<char>(0xC0 | (code >> 6));
            unescaped_ += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            unescaped_ += static_cast<char>(0xE0 | (code >> 12));
            unescaped_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            unescaped_ += static_cast<char>(0x80 | (code & 0x3F));
        }
        return true;
    }

    // "-"? ("0" | [1-9][0-9]*) ("." [0-9]+)?, computed as the full parser
    // computes it: an integer as a 64-bit integer made a double, a decimal
    // as its digits made a double (negated) divided by a power of ten.
    bool readNumber(Value& out) {
        // Only '-' may lead; '+' fails at the digit check below.
        const bool negative = *at_ == '-';
        if (negative) ++at_;
        if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
        std::uint64_t digits = 0;
        int count = 0;
        // A leading zero is a single digit, so in "01" the "1" is left over and fails as trailing
        // text.
        if (*at_ == '0') {
            ++at_;
            count = 1;
        } else {
            for (; at_ != end_ && *at_ >= '0' && *at_ <= '9'; ++at_, ++count) {
                // A 19th integer digit makes the reader give up.
                if (count == kMaxIntegerDigits) return false;
                digits = digits * 10 + static_cast<std::uint64_t>(*at_ - '0');
            }
        }
        if (at_ == end_ || *at_ != '.') {
            // An exponent is not taken, with or without a fraction.
            if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) return false;
            const auto integer = static_cast<std::int64_t>(digits);
            // The sign is applied in integers, so "-0" gives integer 0.
            out = negative ? -integer : integer;
            return true;
        }
        ++at_;
        int fraction = 0;
        for (; at_ != end_ && *at_ >= '0' && *at_ <= '9'; ++at_, ++fraction, ++count) {
            // A number such as "123.456" counts 6 digits here, the limit being 15.
            if (count >= kMaxDecimalDigits) return false;
            digits = digits * 10 + static_cast<std::uint64_t>(*at_ - '0');
        }
        // A dot with no digits after it, as in "1.", fails.
        if (fraction == 0 || (at_ != end_ && (*at_ == 'e' || *at_ == 'E'))) return false;
        double number = static_cast<double>(digits);
        if (negative) number = -number;
        // For "-12.5" the digits are 125 and fraction is 1, so -125.0 / 1e1 gives -12.5.
        out = number / kPowersOfTen[fraction];
        return true;
    }

    const char* at_;
    const char* end_;
    std::string unescaped_;  // the last string with escapes
};

}  // namespace

std::optional<Value> ReadCommonJSON(std::string_view text) { return Reader(text).Document(); }

}  // namespace quern::expr
