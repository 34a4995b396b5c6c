/*
 * Decodes one code point; a lead byte that does not start a complete, shortest-form, non-surrogate
 * sequence up to U+10FFFF becomes a one-byte invalid rune, so a caller can always advance.
 */
#include "common/utf8.h"

namespace common {

Utf8Rune DecodeUtf8(std::string_view text, std::size_t index) {
    auto c0 = static_cast<unsigned char>(text[index]);
    if (c0 < 0x80) return {c0, 1};
    std::size_t n = c0 >= 0xC2 && c0 <= 0xDF ? 2 : c0 >= 0xE0 && c0 <= 0xEF ? 3 : c0 >= 0xF0 && c0 <= 0xF4 ? 4 : 0;
    Utf8Rune invalid{kInvalidUtf8 + c0, 1};
    if (n == 0 || index + n > text.size()) return invalid;
    // Payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    std::uint32_t code = c0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(text[index + k]);
        if ((c & 0xC0) != 0x80) return invalid;
        code = (code << 6) | (c & 0x3F);
    }
    bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return invalid;
    return {code, n};
}

}  // namespace common
