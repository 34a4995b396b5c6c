/*
 * Reads and writes the agent's typed properties as JSON and looks them up by name and type. A
 * property is written as a $type/$value object and keeps its value as raw JSON. On input, a bare
 * boolean or string is also accepted and given the matching System type name. The lookups scan the
 * collection ignoring case and then check the raw value: a boolean must be exactly true or false,
 * and a string must be a JSON string.
 */
#include "protocol/task_agent.h"

#include "common/json.h"
#include "common/strings.h"

namespace common::json {

using skerrow::protocol::PropertiesCollection;
using skerrow::protocol::PropertyValue;

void Codec<PropertyValue>::Encode(const PropertyValue& v, Writer& out) {
    out.BeginObject();
    out.Key("$type");
    out.String(v.Type);
    out.Key("$value");
    EncodeRaw(v.Value, out);
    out.EndObject();
}

Status Codec<PropertyValue>::Decode(const Node& in, PropertyValue& out) {
    // Resetting first means an input of any other kind, such as a number, array or null, leaves
    // both Type and Value empty.
    out = {};
    if (in.IsBool()) {
        out.Type = "System.Boolean";
        out.Value.text = in.AsBool() ? "true" : "false";
    } else if (in.IsString()) {
        out.Type = "System.String";
        out.Value.text = in.Text();
    } else if (in.IsObject()) {
        auto type = in.FindExact("$type");
        if (!type || !type->IsString()) return {};  // malformed: the property stays empty
        out.Type = std::string(type->AsString());
        if (auto value = in.FindExact("$value")) {
            auto status = DecodeRaw(*value, out.Value);
            if (!status) return status;
        }
    }
    return {};
}

void Codec<PropertiesCollection>::Encode(const PropertiesCollection& v, Writer& out) { EncodeValue(v.Values, out); }

Status Codec<PropertiesCollection>::Decode(const Node& in, PropertiesCollection& out) {
    // A JSON null leaves the collection as it was.
    if (in.IsNull()) return {};
    return DecodeValue(in, out.Values, "Properties");
}

}  // namespace common::json

namespace skerrow::protocol {

std::optional<common::json::Raw> PropertiesCollection::Lookup(std::string_view name, std::string_view type) const {
    // Values is a std::map, so when names differ only by case, the key that sorts first wins; for
    // example "Flag" is found before "flag".
    for (const auto& [key, value] : Values) {
        if (common::EqualFold(key, name) && common::EqualFold(value.Type, type)) return value.Value;
    }
    return std::nullopt;
}

std::optional<bool> PropertiesCollection::LookupBool(std::string_view name) const {
    auto raw = Lookup(name, "System.Boolean");
    if (!raw) return std::nullopt;
    if (raw->text == "true") return true;
    if (raw->text == "false") return false;
    return std::nullopt;
}

std::optional<std::string> PropertiesCollection::LookupString(std::string_view name) const {
    auto raw = Lookup(name, "System.String");
    // Checking for a leading quote rejects numbers or objects stored under a System.String type
    // before they are unmarshalled.
    if (!raw || raw->text.empty() || raw->text.front() != '"') return std::nullopt;
    std::string value;
    if (!common::json::Unmarshal(raw->text, value)) return std::nullopt;
    return value;
}

}  // namespace skerrow::protocol
