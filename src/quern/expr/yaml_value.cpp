/*
 * Converts between parsed YAML nodes and expression values in both directions, recursing through
 * sequences and mappings. FromYAMLNode dispatches on the node kind and, for scalars, on the short
 * tag the node resolves to; a failed child result is returned unchanged, so the first error
 * anywhere in a tree ends the whole conversion. ToYAMLNode builds a fresh node for each value,
 * double-quoting strings that would otherwise read as another type and spelling non-finite numbers
 * the YAML way.
 */
#include "quern/expr/yaml_value.h"

#include <limits>

#include "common/yaml_decode.h"
#include "quern/expr/json_value.h"

namespace quern::expr {

using common::yaml::Node;
using common::yaml::NodeKind;

common::Result<Value> FromYAMLNode(const Node& node) {
    switch (node.Kind) {
    case NodeKind::None: return Value();
    case NodeKind::Document:
        // An empty document reads as null; only the first child of a document is used.
        if (node.Children.empty()) return Value();
        return FromYAMLNode(node.Children.front());
    case NodeKind::Alias:
        return common::Fail(common::Errorf("{}: unresolved alias *{}", common::yaml::Where(node), node.Alias));
    case NodeKind::Sequence: {
        Array items;
        for (const auto& child : node.Children) {
            auto item = FromYAMLNode(child);
            if (!item) return item;
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }
    case NodeKind::Mapping: {
        Object entries;
        // Children alternate key node, value node; with an odd count the trailing key has no value
        // and is skipped, e.g. five children give entries for indices 0 and 2 and ignore index 4.
        for (std::size_t i = 0; i + 1 < node.Children.size(); i += 2) {
            auto item = FromYAMLNode(node.Children[i + 1]);
            if (!item) return item;
            // The key is the key node's raw text, and a repeated key overwrites the earlier entry.
            entries.insert_or_assign(node.Children[i].Value, std::move(*item));
        }
        return Value(std::move(entries));
    }
    case NodeKind::Scalar: break;
    }
    const auto tag = node.ShortTag();
    if (tag == common::yaml::kNullTag) return Value();
    if (tag == common::yaml::kBoolTag) {
        auto b = common::yaml::As<bool>(node);
        if (!b) return common::Fail(b.error());
        return Value(*b);
    }
    // Integers and floats both become doubles.
    if (tag == common::yaml::kIntTag || tag == common::yaml::kFloatTag) {
        auto n = common::yaml::As<double>(node);
        if (!n) return common::Fail(n.error());
        return Value(*n);
    }
    // Every other tag, string or not, keeps the node's text.
    return Value(node.Value);
}

Node ToYAMLNode(const Value& value) {
    Node node;
    switch (value.Kind()) {
    case ValueKind::Array:
        node.Kind = NodeKind::Sequence;
        for (const auto& item : value.AsArray().GetEnumerator()) node.Children.push_back(ToYAMLNode(item));
        return node;
    case ValueKind::Object:
        node.Kind = NodeKind::Mapping;
        for (const auto& [key, item] : value.AsObject().GetEnumerator()) {
            node.Children.push_back(ToYAMLNode(Value(key)));
            node.Children.push_back(ToYAMLNode(item));
        }
        return node;
    case ValueKind::String:
        // Quoted where it would read as another type unquoted.
        node.Kind = NodeKind::Scalar;
        node.Value = value.AsString();
        // Text such as "true" or "12" would resolve to a non-string tag when plain, so it is
        // double-quoted; text that resolves as a string stays in the default style.
        node.Style = common::yaml::PlainScalarTag(node.Value) == common::yaml::kStrTag
                         ? common::yaml::NodeStyle::Default
                         : common::yaml::NodeStyle::DoubleQuoted;
        return node;
    case ValueKind::Null: node.Value = "null"; break;
    case ValueKind::Boolean: node.Value = value.AsBool() ? "true" : "false"; break;
    case ValueKind::Number: {
        auto text = ToJSONText(value, {.Indent = 0, .NonFiniteAsText = true});
        const double n = value.AsNumber();
        // NaN is the only value unequal to itself; the finite case uses the JSON spelling, or "0"
        // if none was produced.
        if (n != n) node.Value = ".nan";
        else if (n == std::numeric_limits<double>::infinity()) node.Value = ".inf";
        else if (n == -std::numeric_limits<double>::infinity()) node.Value = "-.inf";
        else node.Value = text.value_or("0");
        break;
    }
    }
    // Null, boolean and number cases fall through to here and all become plain scalars.
    node.Kind = NodeKind::Scalar;
    node.Style = common::yaml::NodeStyle::Plain;
    return node;
}

}  // namespace quern::expr
