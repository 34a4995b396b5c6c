// Decoding YAML nodes into the model's records. A record declares its keys
// once:
//
//     static constexpr auto YAMLFields() {
//         return std::make_tuple(YAMLField{"name", &Job::Name}, YAMLField{"steps", &Job::Steps});
//     }
//
// Keys match exactly, unknown keys are ignored, absent keys and nulls leave
// a field as it is, and a node of the wrong shape is an error naming its
// position. A type with its own rule has a member
// `common::Status UnmarshalYAML(const common::yaml::Node&)`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/yaml_decode.h"
#include "common/yaml_node.h"

namespace quern::model {

template <class Record, class Member>
struct YAMLField {
    std::string_view key;
    Member Record::*member;
};

template <class Record, class Member>
YAMLField(std::string_view, Member Record::*) -> YAMLField<Record, Member>;

// "line 3, column 5: cannot decode !!seq as a mapping".
common::Error ShapeError(const common::yaml::Node& node, std::string_view expected);

// A document's root, else the node itself.
const common::yaml::Node& Content(const common::yaml::Node& node);

// An absent node or a null scalar.
bool IsNull(const common::yaml::Node& node);

template <class T>
common::Status Decode(const common::yaml::Node& node, T& out);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

// Decodes the fields of a record from a mapping, without the record's own
// UnmarshalYAML.
template <class Record>
common::Status DecodeFields(const common::yaml::Node& input, Record& out) {
    const common::yaml::Node& node = Content(input);
    if (IsNull(node)) return {};
    if (node.Kind != common::yaml::NodeKind::Mapping) return common::Fail(ShapeError(node, "a mapping"));
    common::Status status;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if (!status) return;
                    if (const auto* value = node.Find(field.key)) status = Decode(*value, out.*(field.member));
                }(),
                ...);
        },
        Record::YAMLFields());
    return status;
}

template <class T>
common::Status Decode(const common::yaml::Node& input, T& out) {
    const common::yaml::Node& node = Content(input);
    if constexpr (requires { out.UnmarshalYAML(node); }) {
        return out.UnmarshalYAML(node);
    } else if constexpr (std::is_same_v<T, common::yaml::Node>) {
        out = node;
        return {};
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        auto value = common::yaml::As<T>(node);
        if (!value) return common::Fail(value.error());
        out = std::move(*value);
        return {};
    } else if constexpr (detail::IsOptional<T>::value) {
        if (IsNull(node)) return {};
        typename T::value_type value{};
        auto status = Decode(node, value);
        if (status) out = std::move(value);
        return status;
    } else if constexpr (detail::IsVector<T>::value) {
        if (IsNull(node)) return {};
        if (node.Kind != common::yaml::NodeKind::Sequence) return common::Fail(ShapeError(node, "a sequence"));
        T items;
        items.reserve(node.Children.size());
        for (const auto& child : node.Children) {
            typename T::value_type item{};
            if (auto status = Decode(child, item); !status) return status;
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return {};
    } else if constexpr (detail::IsMap<T>::value) {
        if (IsNull(node)) return {};
        if (node.Kind != common::yaml::NodeKind::Mapping) return common::Fail(ShapeError(node, "a mapping"));
        T entries;
        for (size_t i = 0; i + 1 < node.Children.size(); i += 2) {
            const auto& key = node.Children[i];
            if (key.Kind != common::yaml::NodeKind::Scalar) return common::Fail(ShapeError(key, "a text key"));
            // The first of duplicate keys wins, as with Node::Find.
            if (entries.contains(key.Value)) continue;
            typename T::mapped_type value{};
            if (auto status = Decode(node.Children[i + 1], value); !status) return status;
            entries.emplace(key.Value, std::move(value));
        }
        out = std::move(entries);
        return {};
    } else {
        return DecodeFields(node, out);
    }
}

}  // namespace quern::model
