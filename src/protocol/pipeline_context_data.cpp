/*
 * Compares context data values, flattens them into RawValue, encodes them as JSON and decodes them
 * with a depth limit. ToRawObject walks the tree recursively into lists and string maps. Encode
 * writes each optional member under its one-letter key. decodeData reads a bare scalar as a typed
 * value, null as an untyped one, and an object through decodeDataObject, which recurses into "a"
 * items and "d" pairs one level deeper.
 */
#include "protocol/pipeline_context_data.h"

#include "common/json.h"
#include "protocol/value_tree_json.h"

namespace skerrow::protocol {

bool PipelineContextData::operator==(const PipelineContextData& other) const {
    // Compares all six members. The DictionaryValue part uses DictionaryContextDataPair's
    // defaulted ==, which recurses back into this operator.
    return Type == other.Type && BoolValue == other.BoolValue && NumberValue == other.NumberValue &&
           StringValue == other.StringValue && ArrayValue == other.ArrayValue &&
           DictionaryValue == other.DictionaryValue;
}

RawValue PipelineContextData::ToRawObject() const {
    if (!Type) return nullptr;
    // An unknown type such as 7 falls to default and gives null, just like a missing type.
    switch (*Type) {
    // A type whose value member is missing gives the empty or zero value of that type rather than
    // null.
    case kString: return StringValue.value_or("");
    case kArray: {
        RawValue::List list;
        if (ArrayValue) {
            list.reserve(ArrayValue->size());
            for (const auto& item : *ArrayValue) list.push_back(item.ToRawObject());
        }
        return list;
    }
    case kDictionary: {
        RawValue::StringMap map;
        if (DictionaryValue) {
            // insert_or_assign lets a later duplicate key win: pairs ("a", 1) then ("a", 2) give a
            // map with a → 2.
            for (const auto& pair : *DictionaryValue) map.insert_or_assign(pair.Key, pair.Value.ToRawObject());
        }
        return map;
    }
    case kBoolean: return BoolValue.value_or(false);
    case kNumber: return NumberValue.value_or(0);
    default: return nullptr;
    }
}

}  // namespace skerrow::protocol

namespace common::json {

using skerrow::protocol::DecodeArrayMember;
using skerrow::protocol::DictionaryContextDataPair;
using skerrow::protocol::EncodeOptionalMember;
using skerrow::protocol::kMaxValueDepth;
using skerrow::protocol::PipelineContextData;
using skerrow::protocol::TooDeepError;

namespace {

// Declared ahead because decodeDataObject and decodeData call each other.
Status decodeData(const Node& in, PipelineContextData& out, std::string_view path, int depth);

Status decodeDataObject(const Node& object, PipelineContextData& out, std::string_view path, int depth) {
    // All four scalar members are decoded before any status is checked, and the first failure in
    // t, b, n, s order is returned.
    for (auto status :
         {DecodeMember(object, "t", out.Type, path), DecodeMember(object, "b", out.BoolValue, path),
          DecodeMember(object, "n", out.NumberValue, path), DecodeMember(object, "s", out.StringValue, path)}) {
        if (!status) return status;
    }
    // Each list item is decoded one level deeper, with its own item path for error messages.
    auto status = DecodeArrayMember(object, "a", out.ArrayValue, path,
                                    [&](const auto& jv, PipelineContextData& item, const std::string& itemPath) {
                                        return decodeData(jv, item, itemPath, depth + 1);
                                    });
    if (!status) return status;
    return DecodeArrayMember(object, "d", out.DictionaryValue, path,
                             [&](const auto& jv, DictionaryContextDataPair& pair, const std::string& pairPath) {
                                 // A dictionary entry that is not an object fails with a type
                                 // error naming that entry's path.
                                 if (!jv.IsObject()) return Status(Fail(TypeError(pairPath, "an object", jv)));
                                 auto status = DecodeMember(jv, "k", pair.Key, pairPath);
                                 if (!status) return status;
                                 auto value = jv.Find("v");
                                 // An entry without "v" is accepted, and its Value is not decoded.
                                 if (!value) return Status();
                                 return decodeData(*value, pair.Value, MemberPath(pairPath, "v"), depth + 1);
                             });
}

Status decodeData(const Node& in, PipelineContextData& out, std::string_view path, int depth) {
    // The top call starts at depth 0 and each nested value adds one, so a value nested
    // kMaxValueDepth levels down fails with its path.
    if (depth >= kMaxValueDepth) return Fail(TooDeepError("context data", path));
    // The reset keeps nothing from out's earlier contents; a JSON null therefore leaves a value
    // with no type, which ToRawObject turns into null.
    out = {};
    switch (in.Kind()) {
    case ValueKind::Null: return {};
    case ValueKind::Bool:
        out.Type = PipelineContextData::kBoolean;
        out.BoolValue = in.AsBool();
        return {};
    case ValueKind::Int64:
    case ValueKind::Uint64:
    case ValueKind::Double:
        out.Type = PipelineContextData::kNumber;
        // Every JSON number becomes a double, so integers beyond 2^53 are rounded.
        out.NumberValue = in.ToDouble();
        return {};
    case ValueKind::String:
        out.Type = PipelineContextData::kString;
        out.StringValue = std::string(in.AsString());
        return {};
    case ValueKind::Object: return decodeDataObject(in, out, path, depth);
    // A bare array is not a context value and ends in the type error below.
    case ValueKind::Array: break;
    }
    return Fail(TypeError(path, "a context value", in));
}

}  // namespace

void Codec<PipelineContextData>::Encode(const PipelineContextData& v, Writer& out) {
    // Always writes an object, even for a value decoded from a bare scalar; such a value comes
    // back as an object with "t" and its value key.
    out.BeginObject();
    // Each member goes through EncodeOptionalMember under the key that decoding reads it from.
    auto put = [&](std::string_view key, const auto& field) { EncodeOptionalMember(out, key, field); };
    put("t", v.Type);
    put("b", v.BoolValue);
    put("n", v.NumberValue);
    put("s", v.StringValue);
    put("a", v.ArrayValue);
    put("d", v.DictionaryValue);
    out.EndObject();
}

Status Codec<PipelineContextData>::Decode(const Node& in, PipelineContextData& out) {
    // Starts at depth 0 with an empty path, so errors found at the top name no path.
    return decodeData(in, out, "", 0);
}

Status Codec<PipelineContextData>::Decode(const Node& in, PipelineContextData& out, std::string_view path) {
    // Same as the two-argument overload but with a caller-given path, so that errors name where
    // this value sits in the enclosing document; the depth still starts at 0.
    return decodeData(in, out, path, 0);
}

}  // namespace common::json
