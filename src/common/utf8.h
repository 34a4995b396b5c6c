// Decoding UTF-8 one code point at a time, without failing on bad bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common {

struct Utf8Rune {
    std::uint32_t code;  // the code point, or kInvalidUtf8 + the byte
    std::size_t length;  // bytes taken: 1 for an invalid byte
};

// A byte that does not start a valid sequence (overlong forms, surrogates,
// truncated sequences) decodes to this plus the byte, above every code
// point, so it only ever matches itself.
inline constexpr std::uint32_t kInvalidUtf8 = 0x110000;

// The code point that starts at text[index] (index < text.size()).
Utf8Rune DecodeUtf8(std::string_view text, std::size_t index);

}  // namespace common
