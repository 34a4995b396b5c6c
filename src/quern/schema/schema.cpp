#include "quern/schema/schema.h"

#include <boost/json/value.hpp>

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
    if (!schema) common::log::Default().Fatalf("embedded {} schema is invalid: {}", name, schema.error());
    return std::move(*schema);
}

// Adds the additions to schema: a mapping definition of both gains the
// addition's properties, any other definition of the additions replaces
// the schema's or is added.
void merge(Schema& schema, Schema additions) {
    for (auto& [name, definition] : additions.Definitions) {
        auto it = schema.Definitions.find(name);
        if (it != schema.Definitions.end() && it->second.Mapping && definition.Mapping) {
            it->second.Mapping->Properties.merge(definition.Mapping->Properties);
            continue;
        }
        schema.Definitions.insert_or_assign(name, std::move(definition));
    }
}

}  // namespace

const Definition& Schema::GetDefinition(std::string_view name) const {
    if (auto it = Definitions.find(std::string(name)); it != Definitions.end()) return it->second;
    if (auto it = builtins().find(name); it != builtins().end()) return it->second;
    static const Definition empty;
    return empty;
}

common::Result<Schema> ParseSchema(std::string_view json) {
    Schema schema;
    auto status = common::json::Unmarshal(json, schema);
    if (!status) return common::Fail(common::Error::Wrap("invalid schema", status.error()));
    return schema;
}

const Schema& GetWorkflowSchema() {
    static const Schema* schema = [] {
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

void common::json::Codec<quern::schema::MappingProperty>::Encode(const quern::schema::MappingProperty& property,
                                                                 boost::json::value& out) {
    auto& object = out.emplace_object();
    object.emplace("type", property.Type);
    object.emplace("required", property.Required);
}

common::Status common::json::Codec<quern::schema::MappingProperty>::Decode(const boost::json::value& in,
                                                                           quern::schema::MappingProperty& out) {
    if (in.is_string()) {
        out.Type.assign(in.get_string().data(), in.get_string().size());
        return {};
    }
    if (!in.is_object()) return Fail(TypeError("property", "a string or an object", in));
    const auto* type = FindMember(in.get_object(), "type");
    if (type != nullptr) {
        auto status = DecodeValue(*type, out.Type, "type");
        if (!status) return status;
    }
    const auto* required = FindMember(in.get_object(), "required");
    if (required != nullptr) return DecodeValue(*required, out.Required, "required");
    return {};
}
