#include "quern/expr/unicode_case.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "common/utf8.h"
#include "quern/expr/unicode_case_tables.h"

namespace quern::expr {

using common::DecodeUtf8;
using common::kInvalidUtf8;

namespace {

void encode(std::string& out, std::uint32_t code) {
    if (code >= kInvalidUtf8) {
        out += static_cast<char>(code - kInvalidUtf8);
    } else if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::uint32_t mapCode(std::span<const CaseRange> table, std::uint32_t code) {
    auto it = std::upper_bound(table.begin(), table.end(), code,
                               [](std::uint32_t c, const CaseRange& range) { return c < range.lo; });
    if (it == table.begin()) return code;
    const auto& range = *(it - 1);
    if (code > range.hi || (code - range.lo) % range.stride != 0) return code;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(code) + range.delta);
}

std::uint32_t fold(std::uint32_t code) {
    if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + 32 : code;
    return mapCode({kSimpleFoldRanges, kSimpleFoldRangesSize}, code);
}

std::uint32_t lower(std::uint32_t code) {
    if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + 32 : code;
    return mapCode({kSimpleLowerRanges, kSimpleLowerRangesSize}, code);
}

// Compares a and b code point by code point after folding: <0, 0 or >0.
int compareFolded(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[j]);
        if ((ca | cb) < 0x80) {  // ASCII on both sides: no decoding
            auto fa = fold(ca);
            auto fb = fold(cb);
            if (fa != fb) return fa < fb ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        auto ra = DecodeUtf8(a, i);
        auto rb = DecodeUtf8(b, j);
        auto fa = fold(ra.code);
        auto fb = fold(rb.code);
        if (fa != fb) return fa < fb ? -1 : 1;
        i += ra.length;
        j += rb.length;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

bool UnicodeEqualFold(std::string_view a, std::string_view b) { return compareFolded(a, b) == 0; }

std::string UnicodeToLower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto rune = DecodeUtf8(text, i);
        encode(out, lower(rune.code));
        i += rune.length;
    }
    return out;
}

bool FoldLess::operator()(std::string_view a, std::string_view b) const { return compareFolded(a, b) < 0; }

}  // namespace quern::expr
