/*
 * Implements the core schema's scalar resolution and the tag helpers that parsing, emitting and
 * decoding share. PlainScalarTag tests a plain text for the null, bool, int and float forms in
 * that order, using isInt and isFloat, which match their patterns by hand; ShortTag falls back on
 * it for untagged plain scalars. ShortenTag and ExpandTag swap the "!!" and "tag:yaml.org,2002:"
 * prefixes. Find scans a mapping's key and value children in pairs.
 */
#include "common/yaml_node.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

namespace common::yaml {
namespace {

constexpr std::string_view kLongPrefix = "tag:yaml.org,2002:";
constexpr std::string_view kShortPrefix = "!!";

// Any base other than 8 or 16 counts as decimal.
bool isDigit(char c, int base) {
    switch (base) {
    case 8: return c >= '0' && c <= '7';
    case 16: return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return c >= '0' && c <= '9';
    }
}

// Empty text fails, so "0x", "0o", "-" or "+" alone are not integers.
bool allDigits(std::string_view text, int base) {
    return !text.empty() && std::ranges::all_of(text, [base](char c) { return isDigit(c, base); });
}

std::string_view withoutSign(std::string_view text) {
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    return text;
}

// [-+]? ( [0-9]+ | 0o[0-7]+ | 0x[0-9a-fA-F]+ ), signs only on decimals.
bool isInt(std::string_view text) {
    // A prefixed form takes no sign. "-0x1" does not start with "0x" and is not all decimal
    // digits, so it is not an integer.
    if (text.starts_with("0o")) return allDigits(text.substr(2), 8);
    if (text.starts_with("0x")) return allDigits(text.substr(2), 16);
    return allDigits(withoutSign(text), 10);
}

// [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?, the
// infinities and not-a-number.
bool isFloat(std::string_view text) {
    // Not-a-number takes no sign. "-.nan" leaves ".nan", which has no digits, so it fails below.
    if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
    std::string_view rest = withoutSign(text);
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return true;
    // Consumes the leading decimal digits from rest and returns how many there were.
    auto digits = [&rest] {
        size_t n = 0;
        while (n < rest.size() && isDigit(rest[n], 10)) ++n;
        rest.remove_prefix(n);
        return n;
    };
    size_t mantissa = digits();
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        mantissa += digits();
    }
    // Example: "1." has one mantissa digit and passes. "." has none and fails. ".5e3" has one
    // before the exponent, and "3" after it, so it passes.
    if (mantissa == 0) return false;
    if (rest.starts_with('e') || rest.starts_with('E')) {
        rest = withoutSign(rest.substr(1));
        // An exponent needs at least one digit, so "1e" and "1e+" are not floats.
        if (digits() == 0) return false;
    }
    // Any text left over, as in "1.5x", means the text is not a float.
    return rest.empty();
}

}  // namespace

std::string_view KindName(NodeKind kind) {
    switch (kind) {
    case NodeKind::Document: return "document";
    case NodeKind::Sequence: return "sequence";
    case NodeKind::Mapping: return "mapping";
    case NodeKind::Scalar: return "scalar";
    case NodeKind::Alias: return "alias";
    case NodeKind::None: break;
    }
    return "unknown";
}

std::string Where(const Node& node) { return fmt::format("line {}, column {}", node.Line, node.Column); }

std::string ShortenTag(std::string_view tag) {
    if (tag.starts_with(kLongPrefix)) return std::string(kShortPrefix) + std::string(tag.substr(kLongPrefix.size()));
    return std::string(tag);
}

std::string ExpandTag(std::string_view tag) {
    if (tag.starts_with(kShortPrefix)) return std::string(kLongPrefix) + std::string(tag.substr(kShortPrefix.size()));
    return std::string(tag);
}

std::string_view PlainScalarTag(std::string_view value) {
    // Empty plain text resolves to null, as do "~" and the three spellings of null.
    if (value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL") return kNullTag;
    if (value == "true" || value == "True" || value == "TRUE" || value == "false" || value == "False" ||
        value == "FALSE") {
        return kBoolTag;
    }
    // Integers are tested first because every integer text such as "10" also matches the float
    // pattern.
    if (isInt(value)) return kIntTag;
    if (isFloat(value)) return kFloatTag;
    return kStrTag;
}

const Node* Node::Find(std::string_view key) const {
    if (Kind != NodeKind::Mapping) return nullptr;
    // The bound i + 1 < size skips a trailing key that has no value. Non-scalar keys never match,
    // and the first matching key wins.
    for (size_t i = 0; i + 1 < Children.size(); i += 2) {
        if (Children[i].Kind == NodeKind::Scalar && Children[i].Value == key) return &Children[i + 1];
    }
    return nullptr;
}

// Casting away const from the result is sound here, because the pointer refers into this node,
// which is non-const.
Node* Node::Find(std::string_view key) { return const_cast<Node*>(std::as_const(*this).Find(key)); }

std::string Node::ShortTag() const {
    if (!Tag.empty()) {
        // "!" is the non-specific tag of a quoted scalar: a string.
        if (Tag == "!" && Kind == NodeKind::Scalar) return std::string(kStrTag);
        return ShortenTag(Tag);
    }
    switch (Kind) {
    case NodeKind::Scalar:
        // Default is treated as plain, so built nodes resolve from their text.
        if (Style == NodeStyle::Plain || Style == NodeStyle::Default) return std::string(PlainScalarTag(Value));
        return std::string(kStrTag);
    case NodeKind::Sequence: return std::string(kSeqTag);
    case NodeKind::Mapping: return std::string(kMapTag);
    default: return {};
    }
}

// An empty short tag stays empty; ExpandTag changes only "!!" tags.
std::string Node::LongTag() const { return ExpandTag(ShortTag()); }

}  // namespace common::yaml
