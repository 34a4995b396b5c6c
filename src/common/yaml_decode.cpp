/*
 * Decodes YAML nodes into strings, booleans, 64-bit integers and doubles. Every As specialization
 * unwraps a one-root document and gives the type's zero value for an absent, empty or null node.
 * It then checks the node's tag before parsing its scalar text. Errors name the node's position,
 * what it held and the target type.
 */
#include "common/yaml_decode.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/core.h>

namespace common::yaml {
namespace {

// The node that holds the value: a document's root, else the node itself.
const Node& content(const Node& node) {
    // A document with several roots stays itself, so it fails every decode; one with no roots
    // counts as zero.
    if (node.Kind == NodeKind::Document && node.Children.size() == 1) return node.Children.front();
    return node;
}

bool isZero(const Node& node) {
    return node.Kind == NodeKind::None || (node.Kind == NodeKind::Document && node.Children.empty()) ||
           (node.Kind == NodeKind::Scalar && node.ShortTag() == kNullTag);
}

// "line 3, column 7: ", or nothing for a node that was built, not read.
std::string position(const Node& node) {
    if (node.Line == 0) return {};
    return Where(node) + ": ";
}

Error cannotDecode(const Node& node, std::string_view what, std::string_view reason = {}) {
    std::string subject;
    switch (node.Kind) {
    case NodeKind::Scalar: subject = fmt::format("{} `{}`", node.ShortTag(), node.Value); break;
    case NodeKind::Alias: subject = fmt::format("the unresolved alias *{}", node.Alias); break;
    case NodeKind::Sequence:
    case NodeKind::Mapping: subject = node.ShortTag(); break;
    default: subject = fmt::format("a {}", KindName(node.Kind)); break;
    }
    if (reason.empty()) return Errorf("{}cannot decode {} as {}", position(node), subject, what);
    return Errorf("{}cannot decode {} as {}: {}", position(node), subject, what, reason);
}

// The text of an integer scalar: [-+]?[0-9]+, 0o[0-7]+ or 0x[0-9a-fA-F]+.
Result<std::int64_t> parseInt(const Node& node) {
    std::string_view text = node.Value;
    int base = 10;
    // Prefixes match in lower case only, so "0X1F" stays base 10 and fails at the X; "0o17" gives
    // 15 and "0x1f" gives 31.
    if (text.starts_with("0o") || text.starts_with("0x")) {
        base = text[1] == 'o' ? 8 : 16;
        text.remove_prefix(2);
        // from_chars accepts a minus sign for signed types, so without this check "0x-1" would
        // decode to -1.
        if (text.starts_with('-')) return Fail(cannotDecode(node, "an integer"));
    } else if (text.starts_with('+')) {
        // from_chars rejects a leading '+', so "+42" is stripped to "42"; "-42" goes to from_chars
        // as it is.
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec == std::errc::result_out_of_range) return Fail(cannotDecode(node, "an integer", "out of range"));
    // Empty text or trailing characters, as in "12abc", fail: the whole text must be consumed.
    if (ec != std::errc() || end != text.data() + text.size()) return Fail(cannotDecode(node, "an integer"));
    return value;
}

Result<double> parseFloat(const Node& node) {
    std::string_view text = node.Value;
    // NaN takes no sign; "-.nan" is not matched here and fails below.
    if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    if (text == ".inf" || text == ".Inf" || text == ".INF") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) return Fail(cannotDecode(node, "a float", "out of range"));
    // After one sign is removed another is refused, so "--1" and "+-1" fail even though from_chars
    // would take "-1".
    if (ec != std::errc() || end != text.data() + text.size() || text.starts_with('-')) {
        return Fail(cannotDecode(node, "a float"));
    }
    // The sign is applied after parsing, e.g. "-1.5" parses 1.5 and returns -1.5.
    return negative ? -value : value;
}

}  // namespace

template <>
Result<std::string> As<std::string>(const Node& node) {
    const Node& n = content(node);
    if (isZero(n)) return std::string();
    if (n.Kind != NodeKind::Scalar) return Fail(cannotDecode(n, "a string"));
    return n.Value;
}

template <>
Result<bool> As<bool>(const Node& node) {
    const Node& n = content(node);
    // Only the bool tag with one of these three spellings per value decodes; anything else fails,
    // including "yes".
    if (isZero(n)) return false;
    if (n.Kind == NodeKind::Scalar && n.ShortTag() == kBoolTag) {
        if (n.Value == "true" || n.Value == "True" || n.Value == "TRUE") return true;
        if (n.Value == "false" || n.Value == "False" || n.Value == "FALSE") return false;
    }
    return Fail(cannotDecode(n, "a boolean"));
}

template <>
Result<std::int64_t> As<std::int64_t>(const Node& node) {
    const Node& n = content(node);
    if (isZero(n)) return 0;
    if (n.Kind != NodeKind::Scalar || n.ShortTag() != kIntTag) return Fail(cannotDecode(n, "an integer"));
    return parseInt(n);
}

template <>
Result<double> As<double>(const Node& node) {
    const Node& n = content(node);
    if (isZero(n)) return 0.0;
    bool integer = n.Kind == NodeKind::Scalar && n.ShortTag() == kIntTag;
    // Hex and octal integers go through parseInt and are then converted: "0x10" gives 16.0, and
    // values beyond 2^53 may round.
    if (integer && (n.Value.starts_with("0o") || n.Value.starts_with("0x"))) {
        auto value = parseInt(n);
        if (!value) return Fail(value.error());
        return static_cast<double>(*value);
    }
    // Decimal integer text is read as a float, so "12" gives 12.0 and digits beyond the int64
    // range still decode.
    if (integer) return parseFloat(n);
    if (n.Kind != NodeKind::Scalar || n.ShortTag() != kFloatTag) return Fail(cannotDecode(n, "a float"));
    return parseFloat(n);
}

}  // namespace common::yaml
