/*
 * Loads the schemas that ship with the program and looks definitions up in them. Each embedded
 * JSON text is parsed once on first use, with workflow additions merged into the workflow schema.
 * Lookups fall back to a fixed set of built-in definitions and finally to an empty one. The
 * MappingProperty codec lets a property be written either as a bare type name or as an object.
 */
#include "quern/schema/schema.h"

#include "common/json.h"
#include "common/log.h"

namespace quern::schema {

// The embedded documents, generated at build time from the JSON files beside
// this source.
extern const std::string_view kWorkflowSchemaJSON;
extern const std::string_view kWorkflowAdditionsJSON;
extern const std::string_view kActionSchemaJSON;

namespace {

Definition oneOf(std::vector<std::string> alternatives) {
    Definition definition;
    definition.OneOf = std::move(alternatives);
    return definition;
}

// Built once on first call and never destroyed. Its std::less<> comparator lets GetDefinition
// search with a string_view directly.
const std::map<std::string, Definition, std::less<>>& builtins() {
    static const auto* definitions = [] {
        auto* map = new std::map<std::string, Definition, std::less<>>;
        (*map)["any"] = oneOf({"sequence", "mapping", "number", "boolean", "string", "null"});
        (*map)["null"].Null = PresenceRule{};
        (*map)["number"].Number = PresenceRule{};
        (*map)["string"].String = StringDefinition{};
        (*map)["boolean"].Boolean = PresenceRule{};
        (*map)["mapping"].Mapping = MappingDefinition{.Properties = {}, .LooseKeyType = "any", .LooseValueType = "any"};
        (*map)["sequence"].Sequence = SequenceDefinition{.ItemType = "any"};
        return map;
    }();
    return *definitions;
}

Schema embedded(std::string_view json, std::string_view name) {
    auto schema = ParseSchema(json);
    // An invalid embedded document is reported through the default logger's Fatalf rather than
    // returned to callers.
    if (!schema) common::log::Default().Fatalf("embedded {} schema is invalid: {}", name, schema.error());
    return std::move(*schema);
}

// Adds the additions to schema: a mapping definition of both gains the
// addition's properties, any other definition of the additions replaces
// the schema's or is added.
void merge(Schema& schema, Schema additions) {
    for (auto& [name, definition] : additions.Definitions) {
        auto it = schema.Definitions.find(name);
        // std::map::merge moves only the names the schema's mapping lacks, so on a clash the
        // schema's own property stays and the addition's is dropped.
        if (it != schema.Definitions.end() && it->second.Mapping && definition.Mapping) {
            it->second.Mapping->Properties.merge(definition.Mapping->Properties);
            continue;
        }
        // Any other definition of the additions overwrites the schema's definition of that name,
        // or adds it when the name is new.
        schema.Definitions.insert_or_assign(name, std::move(definition));
    }
}

}  // namespace

const Definition& Schema::GetDefinition(std::string_view name) const {
    // Definitions has no transparent comparator, so the name is copied to a std::string for this
    // lookup.
    if (auto it = Definitions.find(std::string(name)); it != Definitions.end()) return it->second;
    if (auto it = builtins().find(name); it != builtins().end()) return it->second;
    // The empty definition sets no rule. Under Node's checks it takes only scalars, and a scalar
    // then gets "unsupported operation".
    static const Definition empty;
    return empty;
}

common::Result<Schema> ParseSchema(std::string_view json) {
    Schema schema;
    auto status = common::json::Unmarshal(json, schema);
    // Decode errors come back wrapped under "invalid schema".
    if (!status) return common::Fail(common::Error::Wrap("invalid schema", status.error()));
    return schema;
}

const Schema& GetWorkflowSchema() {
    static const Schema* schema = [] {
        // The additions are merged into the base before the pointer is published. Function-local
        // static initialisation runs this exactly once, even with concurrent first calls.
        auto* workflow = new Schema(embedded(kWorkflowSchemaJSON, "workflow"));
        merge(*workflow, embedded(kWorkflowAdditionsJSON, "workflow additions"));
        return workflow;
    }();
    return *schema;
}

const Schema& GetActionSchema() {
    static const Schema* schema = new Schema(embedded(kActionSchemaJSON, "action"));
    return *schema;
}

}  // namespace quern::schema

// Always writes the object form, with both keys.
void common::json::Codec<quern::schema::MappingProperty>::Encode(const quern::schema::MappingProperty& property,
                                                                 Writer& out) {
    out.BeginObject();
    out.Key("type");
    out.String(property.Type);
    out.Key("required");
    out.Bool(property.Required);
    out.EndObject();
}

common::Status common::json::Codec<quern::schema::MappingProperty>::Decode(const Node& in,
                                                                           quern::schema::MappingProperty& out) {
    // A bare string sets only Type and leaves Required as it was.
    if (in.IsString()) {
        out.Type.assign(in.AsString());
        return {};
    }
    if (!in.IsObject()) return Fail(TypeError("property", "a string or an object", in));
    // In the object form each key is optional, and an absent key leaves its field unchanged.
    if (auto type = in.Find("type")) {
        auto status = DecodeValue(*type, out.Type, "type");
        if (!status) return status;
    }
    if (auto required = in.Find("required")) return DecodeValue(*required, out.Required, "required");
    return {};
}
