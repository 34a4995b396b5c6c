// Schemas of YAML documents: for every definition, the node kinds, keys,
// alternatives, fixed values and expression contexts allowed at that place.
// Two are embedded: the workflow schema ("workflow-root",
// "workflow-root-strict") and the action manifest schema ("action-root").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json_fields.h"

namespace quern::schema {

// The key of a mapping: its definition name and whether it must be present.
// In JSON a plain string (the type) or {"type": ..., "required": ...}.
struct MappingProperty {
    std::string Type;
    bool Required = false;
};

struct MappingDefinition {
    std::map<std::string, MappingProperty> Properties;
    std::string LooseKeyType;    // for keys not listed; empty: none allowed
    std::string LooseValueType;  // the definition their values are checked against

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"properties", &MappingDefinition::Properties},
                               Field{"loose-key-type", &MappingDefinition::LooseKeyType},
                               Field{"loose-value-type", &MappingDefinition::LooseValueType});
    }
};

struct SequenceDefinition {
    std::string ItemType;

    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"item-type", &SequenceDefinition::ItemType});
    }
};

struct StringDefinition {
    std::string Constant;       // when set, the only value allowed
    bool IsExpression = false;  // the whole value is one expression, without "${{ }}"

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"constant", &StringDefinition::Constant},
                               Field{"is-expression", &StringDefinition::IsExpression});
    }
};

// The rules "number", "boolean" and "null" have no settings: their presence
// is the rule.
struct PresenceRule {
    static constexpr auto JSONFields() { return std::make_tuple(); }
};

struct Definition {
    // Expression contexts ("github", "matrix") and functions written as
    // name(min,max) ("hashFiles(1,255)", "failure(0,MAX)").
    std::vector<std::string> Context;
    std::optional<MappingDefinition> Mapping;
    std::optional<SequenceDefinition> Sequence;
    std::optional<std::vector<std::string>> OneOf;
    std::optional<std::vector<std::string>> AllowedValues;
    std::optional<StringDefinition> String;
    std::optional<PresenceRule> Number;
    std::optional<PresenceRule> Boolean;
    std::optional<PresenceRule> Null;

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"context", &Definition::Context}, Field{"mapping", &Definition::Mapping},
                               Field{"sequence", &Definition::Sequence}, Field{"one-of", &Definition::OneOf},
                               Field{"allowed-values", &Definition::AllowedValues},
                               Field{"string", &Definition::String}, Field{"number", &Definition::Number},
                               Field{"boolean", &Definition::Boolean}, Field{"null", &Definition::Null});
    }
};

struct Schema {
    std::map<std::string, Definition> Definitions;

    // The definition of name: the schema's own, else a built-in ("any",
    // "null", "number", "string", "boolean", "mapping", "sequence"), else an
    // empty definition.
    const Definition& GetDefinition(std::string_view name) const;

    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"definitions", &Schema::Definitions});
    }
};

// A schema from its JSON text ("description", "version" and
// "require-non-empty" are not read).
common::Result<Schema> ParseSchema(std::string_view json);

// The embedded schemas, decoded once. The workflow schema is the service's
// published workflow-v1.0 with the keys it has accepted since added.
const Schema& GetWorkflowSchema();
const Schema& GetActionSchema();

}  // namespace quern::schema

template <>
struct common::json::Codec<quern::schema::MappingProperty> {
    static void Encode(const quern::schema::MappingProperty& property, Writer& out);
    static common::Status Decode(const Node& in, quern::schema::MappingProperty& out);
};
