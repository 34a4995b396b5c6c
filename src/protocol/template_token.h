// Template tokens: the unevaluated, YAML-like value trees of a job request
// (inputs, environments, conditions), which may hold workflow expressions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json_fields.h"
#include "common/yaml_node.h"
#include "protocol/raw_value.h"

namespace skerrow::protocol {

struct MapEntry;

// One node of a token tree. On the wire a token is a JSON object with its
// type and the field of its kind; a bare null, boolean, number or string
// stands for a null, boolean, number or string token.
struct TemplateToken {
    // Kinds, numbered as on the wire.
    static constexpr std::int32_t kStringLiteral = 0;
    static constexpr std::int32_t kSequence = 1;
    static constexpr std::int32_t kMapping = 2;
    static constexpr std::int32_t kBasicExpression = 3;
    static constexpr std::int32_t kInsertDirective = 4;
    static constexpr std::int32_t kBoolean = 5;
    static constexpr std::int32_t kNumber = 6;
    static constexpr std::int32_t kNull = 7;

    std::int32_t Type = kStringLiteral;
    std::optional<std::string> Lit;
    std::optional<std::vector<TemplateToken>> Seq;
    std::optional<std::vector<MapEntry>> Map;
    std::optional<std::string> Expr;  // without its "${{" and "}}"
    std::optional<std::string> Directive;
    std::optional<bool> Bool;
    std::optional<double> Num;
    // The token's place in the workflow file; FileID indexes the message's
    // FileTable.
    std::optional<std::int32_t> FileID;
    std::optional<std::int32_t> Line;
    std::optional<std::int32_t> Column;

    // Replaces this token by the token of a plain value, expressions
    // allowed: texts with "${{ }}" become expressions. On error the token
    // stays as it was.
    common::Status FromRawObject(const RawValue& value);
    // The plain value, expressions allowed, maps keyed by values. Literal
    // texts that contain "${{" or "}}" come out escaped so that evaluating
    // them gives their own text back.
    common::Result<RawValue> ToRawObject() const;
    // As ToRawObject, but maps are keyed by strings (JSON objects).
    common::Result<RawValue> ToJSONRawObject() const;
    // The YAML node tree of the token, positions copied.
    common::Result<common::yaml::Node> ToYamlNode() const;

    bool operator==(const TemplateToken&) const;
};

struct MapEntry {
    TemplateToken Key;
    TemplateToken Value;

    bool operator==(const MapEntry&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"key", &MapEntry::Key},
                               common::json::Field{"value", &MapEntry::Value});
    }
};

}  // namespace skerrow::protocol

namespace common::json {

// Decoding refuses trees nested deeper than kMaxValueDepth and names the
// path of a field of the wrong type.
template <>
struct Codec<skerrow::protocol::TemplateToken> {
    static void Encode(const skerrow::protocol::TemplateToken& v, Writer& out);
    static Status Decode(const Node& in, skerrow::protocol::TemplateToken& out);
    static Status Decode(const Node& in, skerrow::protocol::TemplateToken& out, std::string_view path);
};

}  // namespace common::json
