/*
 * Compares YAML values by structure and renders them as log text. DeepEqual unwraps documents with
 * Content, lets a null equal only another null, then compares scalars by resolved tag and value,
 * sequences by position and mappings through a key-to-node map. FormatValue walks the same shapes,
 * writing sequences as "[a b]" and mappings, like combinations, as "map[k:v]" in sorted key order.
 * Both rely on entries, which keeps the first of duplicate keys.
 */
#include "quern/model/matrix_value.h"

#include <cstdint>
#include <vector>

#include "common/yaml_decode.h"
#include "quern/model/node_decode.h"

namespace quern::model {
namespace {

using common::yaml::Node;
using common::yaml::NodeKind;

// Differing tags never match. When both sides parse as the tag's type, the parsed values are
// compared, so int scalars 0x10 and 16 are both 16 and equal; otherwise the raw text decides.
bool scalarsEqual(const Node& a, const Node& b) {
    std::string tag = a.ShortTag();
    if (tag != b.ShortTag()) return false;
    // Two nulls are equal however each is spelled.
    if (tag == common::yaml::kNullTag) return true;
    if (tag == common::yaml::kBoolTag) {
        auto x = common::yaml::As<bool>(a);
        auto y = common::yaml::As<bool>(b);
        if (x && y) return *x == *y;
    } else if (tag == common::yaml::kIntTag) {
        auto x = common::yaml::As<std::int64_t>(a);
        auto y = common::yaml::As<std::int64_t>(b);
        if (x && y) return *x == *y;
    } else if (tag == common::yaml::kFloatTag) {
        auto x = common::yaml::As<double>(a);
        auto y = common::yaml::As<double>(b);
        if (x && y) return *x == *y;
    }
    // Reached for other tags, such as strings, and when either side failed to parse as its tag's
    // type.
    return a.Value == b.Value;
}

// The key and value nodes of a mapping, the first of duplicate keys kept.
std::map<std::string, const Node*> entries(const Node& mapping) {
    std::map<std::string, const Node*> out;
    // The i + 1 bound skips a trailing key with no value node; keys are taken by their text alone.
    for (size_t i = 0; i + 1 < mapping.Children.size(); i += 2) {
        // emplace does not overwrite, so a repeated key keeps its first value.
        out.emplace(mapping.Children[i].Value, &mapping.Children[i + 1]);
    }
    return out;
}

}  // namespace

bool DeepEqual(const Node& left, const Node& right) {
    const Node& a = Content(left);
    const Node& b = Content(right);
    // Checked before the kinds, so a null scalar and an absent node are equal to each other, and a
    // null is never equal to a non-null.
    if (IsNull(a) || IsNull(b)) return IsNull(a) && IsNull(b);
    if (a.Kind != b.Kind) return false;
    switch (a.Kind) {
    case NodeKind::Scalar: return scalarsEqual(a, b);
    case NodeKind::Sequence:
        if (a.Children.size() != b.Children.size()) return false;
        for (size_t i = 0; i < a.Children.size(); ++i) {
            if (!DeepEqual(a.Children[i], b.Children[i])) return false;
        }
        return true;
    case NodeKind::Mapping: {
        auto x = entries(a);
        auto y = entries(b);
        // Both maps are already free of duplicates, so equal sizes plus every key of x found in y
        // means the key sets are the same.
        if (x.size() != y.size()) return false;
        for (const auto& [key, value] : x) {
            auto other = y.find(key);
            if (other == y.end() || !DeepEqual(*value, *other->second)) return false;
        }
        return true;
    }
    // Any other kind, including a document with several children, compares unequal even to itself.
    default: return false;
    }
}

std::string FormatValue(const Node& input) {
    const Node& value = Content(input);
    switch (value.Kind) {
    case NodeKind::Sequence: {
        std::string out = "[";
        for (size_t i = 0; i < value.Children.size(); ++i) {
            if (i > 0) out += " ";
            out += FormatValue(value.Children[i]);
        }
        return out + "]";
    }
    case NodeKind::Mapping: {
        MatrixCombination sorted;
        // Copying into a combination sorts the keys and drops duplicates, so a mapping prints
        // exactly like a combination with the same entries.
        for (const auto& [key, item] : entries(value)) sorted.emplace(key, *item);
        return FormatValue(sorted);
    }
    // A null scalar prints as "<nil>", not as its text.
    case NodeKind::Scalar: return IsNull(value) ? "<nil>" : value.Value;
    default: return "<nil>";
    }
}

std::string FormatValue(const MatrixCombination& combination) {
    std::string out = "map[";
    bool first = true;
    for (const auto& [key, value] : combination) {
        if (!first) out += " ";
        first = false;
        out += key + ":" + FormatValue(value);
    }
    return out + "]";
}

}  // namespace quern::model
