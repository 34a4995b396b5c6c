#include "protocol/task_agent.h"

#include <boost/json.hpp>

#include "common/json.h"
#include "common/strings.h"

namespace common::json {

using skerrow::protocol::PropertiesCollection;
using skerrow::protocol::PropertyValue;

void Codec<PropertyValue>::Encode(const PropertyValue& v, boost::json::value& out) {
    boost::json::value value;
    EncodeRaw(v.Value, value);
    out = boost::json::object{{"$type", v.Type}, {"$value", std::move(value)}};
}

Status Codec<PropertyValue>::Decode(const boost::json::value& in, PropertyValue& out) {
    out = {};
    if (in.is_bool()) {
        out.Type = "System.Boolean";
        out.Value.text = in.get_bool() ? "true" : "false";
    } else if (in.is_string()) {
        out.Type = "System.String";
        out.Value.text = Serialize(in);
    } else if (in.is_object()) {
        const auto& object = in.get_object();
        const auto* type = object.if_contains("$type");
        if (type == nullptr || !type->is_string()) return {};  // malformed: the property stays empty
        out.Type = std::string(type->get_string());
        if (const auto* value = object.if_contains("$value")) {
            auto status = DecodeRaw(*value, out.Value);
            if (!status) return status;
        }
    }
    return {};
}

void Codec<PropertiesCollection>::Encode(const PropertiesCollection& v, boost::json::value& out) {
    EncodeValue(v.Values, out);
}

Status Codec<PropertiesCollection>::Decode(const boost::json::value& in, PropertiesCollection& out) {
    if (in.is_null()) return {};
    return DecodeValue(in, out.Values, "Properties");
}

}  // namespace common::json

namespace skerrow::protocol {

std::optional<common::json::Raw> PropertiesCollection::Lookup(std::string_view name, std::string_view type) const {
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
    if (!raw || raw->text.empty() || raw->text.front() != '"') return std::nullopt;
    std::string value;
    if (!common::json::Unmarshal(raw->text, value)) return std::nullopt;
    return value;
}

}  // namespace skerrow::protocol
