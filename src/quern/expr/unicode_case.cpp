#include "quern/expr/unicode_case.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/utf8.h"
#include "quern/expr/unicode_case_tables.h"

namespace quern::expr {

using common::DecodeUtf8;
using common::kInvalidUtf8;

namespace {

constexpr std::uint32_t kDotlessI = 0x0131;
constexpr std::uint32_t kCapitalSigma = 0x03A3;
constexpr std::uint32_t kFinalSigma = 0x03C2;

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

const SpecialCase* findSpecial(std::span<const SpecialCase> table, std::uint32_t code) {
    auto it = std::lower_bound(table.begin(), table.end(), code,
                               [](const SpecialCase& entry, std::uint32_t c) { return entry.code < c; });
    return it != table.end() && it->code == code ? &*it : nullptr;
}

bool hasProperty(std::span<const PropertyRange> table, std::uint32_t code) {
    auto it = std::upper_bound(table.begin(), table.end(), code,
                               [](std::uint32_t c, const PropertyRange& range) { return c < range.lo; });
    return it != table.begin() && code <= (it - 1)->hi;
}

std::uint32_t fold(std::uint32_t code) {
    if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + 32 : code;
    return mapCode({kSimpleFoldRanges, kSimpleFoldRangesSize}, code);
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

// The code points of a text upper-cased as the comparisons do, one at a
// time.
class UpperCodes {
public:
    explicit UpperCodes(std::string_view text) : text_(text) {}

    // The next code point; false at the end.
    bool Next(std::uint32_t& code) {
        if (pending_ < std::size(expansion_) && expansion_[pending_] != 0) {
            code = expansion_[pending_++];
            return true;
        }
        if (index_ >= text_.size()) return false;
        auto c = static_cast<unsigned char>(text_[index_]);
        if (c < 0x80) {
            ++index_;
            code = c >= 'a' && c <= 'z' ? c - 32 : c;
            return true;
        }
        auto rune = DecodeUtf8(text_, index_);
        index_ += rune.length;
        code = upper(rune.code);
        return true;
    }

private:
    std::uint32_t upper(std::uint32_t code) {
        if (code == kDotlessI || code >= kInvalidUtf8) return code;
        if (const auto* special = findSpecial({kSpecialUpper, kSpecialUpperSize}, code)) {
            std::copy(std::begin(special->mapping) + 1, std::end(special->mapping), std::begin(expansion_));
            pending_ = 0;
            return special->mapping[0];
        }
        return mapCode({kSimpleUpperRanges, kSimpleUpperRangesSize}, code);
    }

    std::string_view text_;
    std::size_t index_ = 0;
    std::uint32_t expansion_[2] = {0, 0};  // the rest of an expanded mapping
    std::size_t pending_ = std::size(expansion_);
};

// A key that orders code points as their UTF-16 forms order: code points
// from U+E000 to U+FFFF come after the supplementary ones, whose leading
// surrogates are smaller.
std::uint32_t utf16Order(std::uint32_t code) {
    if (code < 0xE000 || code >= kInvalidUtf8) return code;
    if (code <= 0xFFFF) return code + 0x100000;
    return code - 0x10000 + 0xE000;
}

// Whether the sigma that ends at position end of text (exclusive) and
// starts at start ends a word: a cased letter comes before it and none
// after it, case-ignorable code points skipped on both sides.
bool isFinalSigma(std::string_view text, std::size_t start, std::size_t end) {
    auto classify = [](std::uint32_t code) {
        if (hasProperty({kCaseIgnorableRanges, kCaseIgnorableRangesSize}, code)) return 0;  // skipped
        return hasProperty({kCasedRanges, kCasedRangesSize}, code) ? 1 : -1;
    };
    bool casedBefore = false;
    for (std::size_t i = start; i > 0;) {
        // Back to the start of the previous code point.
        std::size_t from = i - 1;
        while (from > 0 && i - from < 4 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
        auto rune = DecodeUtf8(text, from);
        if (from + rune.length != i) {
            rune = DecodeUtf8(text, i - 1);  // a bad byte stands alone
            from = i - 1;
        }
        int kind = classify(rune.code);
        if (kind != 0) {
            casedBefore = kind > 0;
            break;
        }
        i = from;
    }
    if (!casedBefore) return false;
    for (std::size_t i = end; i < text.size();) {
        auto rune = DecodeUtf8(text, i);
        int kind = classify(rune.code);
        if (kind != 0) return kind < 0;
        i += rune.length;
    }
    return true;
}

}  // namespace

bool UnicodeEqualFold(std::string_view a, std::string_view b) { return compareFolded(a, b) == 0; }

std::size_t FoldHash(std::string_view text) {
    // The folded code points as compareFolded sees them, as bytes: an ASCII
    // code point is its byte, any other three bytes of 0x80 and up. The
    // bytes are mixed in eight at a time, and runs of up to eight ASCII
    // bytes are folded together without decoding.
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x80 * kOnes;
    std::uint64_t hash = 0xcbf29ce484222325;
    std::uint64_t word = 0;
    unsigned filled = 0;  // bytes in word
    std::uint64_t length = 0;
    auto mix = [&](std::uint64_t bytes) {
        hash = (hash ^ bytes) * 0x9e3779b97f4a7c15;
        hash ^= hash >> 32;
    };
    auto push = [&](std::uint32_t byte) {
        word |= static_cast<std::uint64_t>(byte) << (8 * filled);
        if (++filled == 8) {
            mix(word);
            word = 0;
            filled = 0;
        }
        ++length;
    };
    for (std::size_t i = 0; i < text.size();) {
        if (std::endian::native == std::endian::little && filled == 0) {
            // Up to eight bytes at once, the first in the lowest byte as
            // push puts it.
            const std::size_t count = std::min<std::size_t>(8, text.size() - i);
            std::uint64_t bytes = 0;
            if (count == 8) {
                std::memcpy(&bytes, text.data() + i, 8);
            } else if (text.size() >= 8) {  // the last eight bytes, shifted
                std::memcpy(&bytes, text.data() + text.size() - 8, 8);
                bytes >>= 8 * (8 - count);
            } else {  // built in a register: a short copy would stall the load
                for (std::size_t k = count; k-- > 0;) bytes = bytes << 8 | static_cast<unsigned char>(text[i + k]);
            }
            if ((bytes & kHigh) == 0) {
                // A..Z have the high bit of x + 0x3F and not of x + 0x25.
                const std::uint64_t upper = (bytes + 0x3F * kOnes) & ~(bytes + 0x25 * kOnes) & kHigh;
                bytes |= upper >> 2;
                length += count;
                i += count;
                if (count == 8) {
                    mix(bytes);
                } else {
                    word = bytes;  // the last bytes of the text
                    filled = static_cast<unsigned>(count);
                }
                continue;
            }
        }
        auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0;
        if (c < 0x80) {
            code = fold(c);
            ++i;
        } else {
            auto rune = DecodeUtf8(text, i);
            code = fold(rune.code);
            i += rune.length;
        }
        if (code < 0x80) {
            push(code);
        } else {
            push(0x80 | (code >> 14));
            push(0x80 | ((code >> 7) & 0x7F));
            push(0x80 | (code & 0x7F));
        }
    }
    mix(word ^ (length << 56));
    hash *= 0xff51afd7ed558ccd;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
}

bool FoldLess::operator()(std::string_view a, std::string_view b) const { return compareFolded(a, b) < 0; }

std::string UnicodeToLower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        auto rune = DecodeUtf8(text, i);
        if (rune.code == kCapitalSigma && isFinalSigma(text, i, i + rune.length)) {
            encode(out, kFinalSigma);
        } else if (const auto* special = findSpecial({kSpecialLower, kSpecialLowerSize}, rune.code)) {
            for (auto code : special->mapping) {
                if (code != 0) encode(out, code);
            }
        } else {
            encode(out, mapCode({kSimpleLowerRanges, kSimpleLowerRangesSize}, rune.code));
        }
        i += rune.length;
    }
    return out;
}

std::string UnicodeToUpper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    UpperCodes codes(text);
    for (std::uint32_t code = 0; codes.Next(code);) encode(out, code);
    return out;
}

int CompareIgnoreCase(std::string_view a, std::string_view b) {
    // ASCII maps letter by letter: no decoding while both sides are ASCII.
    auto upperAscii = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    std::size_t ascii = 0;
    for (; ascii < std::min(a.size(), b.size()); ++ascii) {
        auto ca = static_cast<unsigned char>(a[ascii]);
        auto cb = static_cast<unsigned char>(b[ascii]);
        if ((ca | cb) >= 0x80) break;
        if (upperAscii(ca) != upperAscii(cb)) return upperAscii(ca) < upperAscii(cb) ? -1 : 1;
    }
    UpperCodes left(a.substr(ascii));
    UpperCodes right(b.substr(ascii));
    for (;;) {
        std::uint32_t l = 0;
        std::uint32_t r = 0;
        bool hasLeft = left.Next(l);
        bool hasRight = right.Next(r);
        if (!hasLeft || !hasRight) return hasLeft ? 1 : hasRight ? -1 : 0;
        if (l != r) return utf16Order(l) < utf16Order(r) ? -1 : 1;
    }
}

}  // namespace quern::expr
