/*
 * ASCII-only text helpers plus Go-style quoting and float, list and map formatting. Quote hands
 * bytes at or above 0x80 to DecodeUtf8; everything else works byte by byte.
 */
#include "common/strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "common/utf8.h"

namespace common {

namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSpaceASCII(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
    // std::ranges::equal also compares lengths, so texts of different sizes are never equal.
    return std::ranges::equal(a, b, [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

std::string ToLower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), lowerASCII);
    return lower;
}

std::vector<std::string> SplitString(std::string_view text, std::string_view sep) {
    if (sep.empty()) return {std::string(text)};
    std::vector<std::string> parts;
    size_t start = 0;
    // Each occurrence ends a part, and the next search begins after the separator; "a,,b" split on
    // "," gives "a", "" and "b".
    for (size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, start)) {
        parts.emplace_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    // The text after the last separator is always added, which is why an empty text or a trailing
    // separator yields an empty part.
    parts.emplace_back(text.substr(start));
    return parts;
}

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && isSpaceASCII(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpaceASCII(text.back())) text.remove_suffix(1);
    return text;
}

std::size_t LineBreakPoint(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // Searches back from limit over the last quarter only; with limit 20 it checks break points 20
    // down to 16 and returns the position just after the blank.
    for (std::size_t at = limit; at > limit - limit / 4; --at) {
        if (text[at - 1] == ' ' || text[at - 1] == '\t') return at;
    }
    // A UTF-8 sequence is at most four bytes: at most three continuation
    // bytes (10xxxxxx) to step back over.
    std::size_t at = limit;
    while (at > limit - std::min<std::size_t>(limit - 1, 3) && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

std::string Quote(std::string_view text) {
    std::string quoted = "\"";
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x80) {
            const Utf8Rune rune = DecodeUtf8(text, i);
            // An invalid sequence has only its first byte escaped as a hex escape, and scanning
            // resumes at the next byte.
            if (rune.code >= kInvalidUtf8) {
                quoted += fmt::format("\\x{:02x}", byte);
                ++i;
            } else if (rune.code <= 0x9F) {  // C1 control characters
                quoted += fmt::format("\\u{:04x}", rune.code);
                i += rune.length;
            } else {
                quoted.append(text.substr(i, rune.length));
                i += rune.length;
            }
            continue;
        }
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\a': quoted += "\\a"; break;
        case '\b': quoted += "\\b"; break;
        case '\f': quoted += "\\f"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        case '\v': quoted += "\\v"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                quoted += fmt::format("\\x{:02x}", byte);
            } else {
                quoted += c;
            }
        }
        ++i;
    }
    quoted += '"';
    return quoted;
}

std::string FormatList(std::span<const std::string> items) { return fmt::format("[{}]", fmt::join(items, " ")); }

std::string FormatMap(const std::map<std::string, std::string>& items) {
    std::string text = "map[";
    for (const auto& [key, value] : items) {
        // "map[" is four bytes long, so a space goes before every entry except the first.
        if (text.size() > 4) text += ' ';
        text += key;
        text += ':';
        text += value;
    }
    text += ']';
    return text;
}

std::string FormatFloat(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    // The shortest round-trip text in exponent form, used both to read the decimal exponent and as
    // the result when that exponent is out of range; 1000000 gives "1e+06", exponent 6.
    const auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(scientific.ptr - buffer));
    const size_t e = text.find('e');  // "e+06", "e-05"
    int exponent = 0;
    // The digits start two past the 'e', after the sign; 0.001 gives "1e-03", exponent -3, so it
    // is rewritten in fixed form as "0.001".
    std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
    if (text[e + 1] == '-') exponent = -exponent;
    if (exponent < -4 || exponent >= 6) return std::string(text);
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, fixed.ptr);
}

}  // namespace common
