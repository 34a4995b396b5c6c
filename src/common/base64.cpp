#include "common/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace common {

namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xFF;

struct Encoding {
    std::string_view alphabet;
    bool padded;
    std::array<uint8_t, 256> values;  // byte to its 6-bit value, or kInvalid
};

constexpr Encoding makeEncoding(std::string_view alphabet, bool padded) {
    Encoding encoding{alphabet, padded, {}};
    encoding.values.fill(kInvalid);
    for (size_t i = 0; i < alphabet.size(); ++i) {
        encoding.values[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    }
    return encoding;
}

constexpr Encoding kStandard = makeEncoding(kStandardAlphabet, true);
constexpr Encoding kURL = makeEncoding(kURLAlphabet, false);

std::string encode(const Encoding& encoding, std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    const auto at = [&](size_t i) -> uint32_t { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0; };
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        const size_t chars = std::min<size_t>(bytes.size() - i, 3) + 1;
        for (size_t j = 0; j < 4; ++j) {
            if (j < chars) {
                text += encoding.alphabet[(group >> (18 - 6 * j)) & 0x3F];
            } else if (encoding.padded) {
                text += '=';
            }
        }
    }
    return text;
}

Error illegalAt(size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Decodes quantum by quantum: up to four characters give up to three bytes.
// A quantum of one character is never valid; with padding, a short final
// quantum must be completed by "=" (or "=="), and only line ends may follow.
Result<std::string> decode(const Encoding& encoding, std::string_view text) {
    // Written through a pointer into room for every byte the text can hold.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    char* out = bytes.data();
    uint32_t group = 0;
    size_t count = 0;         // characters in the current quantum
    size_t quantumStart = 0;  // offset of the current quantum's first character
    const auto flush = [&] {
        group <<= 6 * (4 - count);
        for (size_t j = 0; j + 1 < count; ++j) *out++ = static_cast<char>((group >> (16 - 8 * j)) & 0xFF);
        group = 0;
        count = 0;
    };
    const auto written = [&] {
        bytes.resize(static_cast<size_t>(out - bytes.data()));
        return std::move(bytes);
    };
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isLineEnd(c)) continue;
        if (c == '=' && encoding.padded) break;
        const uint8_t value = encoding.values[static_cast<uint8_t>(c)];
        if (value == kInvalid) return Fail(illegalAt(i));
        if (count == 0) quantumStart = i;
        group = group << 6 | value;
        if (++count == 4) flush();
    }
    if (i == text.size()) {  // no padding seen
        if (count == 1 || (count > 0 && encoding.padded)) return Fail(illegalAt(quantumStart));
        if (count > 0) flush();
        return written();
    }
    // Padding starts at i: it must complete a quantum of two or three characters.
    if (count < 2) return Fail(illegalAt(i));
    for (size_t pad = count; pad < 4; ++pad) {
        while (i < text.size() && isLineEnd(text[i])) ++i;
        if (i == text.size()) return Fail(illegalAt(i));
        if (text[i] != '=') return Fail(illegalAt(i));
        ++i;
    }
    while (i < text.size() && isLineEnd(text[i])) ++i;
    if (i < text.size()) return Fail(illegalAt(i));
    flush();
    return written();
}

}  // namespace

std::string Base64Encode(std::string_view bytes) { return encode(kStandard, bytes); }
std::string Base64URLEncode(std::string_view bytes) { return encode(kURL, bytes); }
Result<std::string> Base64Decode(std::string_view text) { return decode(kStandard, text); }
Result<std::string> Base64URLDecode(std::string_view text) { return decode(kURL, text); }

}  // namespace common
