#include "protocol/pipeline_context_data.h"

#include <boost/json.hpp>

#include "common/json.h"
#include "protocol/value_tree_json.h"

namespace skerrow::protocol {

bool PipelineContextData::operator==(const PipelineContextData& other) const {
    return Type == other.Type && BoolValue == other.BoolValue && NumberValue == other.NumberValue &&
           StringValue == other.StringValue && ArrayValue == other.ArrayValue &&
           DictionaryValue == other.DictionaryValue;
}

RawValue PipelineContextData::ToRawObject() const {
    if (!Type) return nullptr;
    switch (*Type) {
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

Status decodeData(const boost::json::value& in, PipelineContextData& out, std::string_view path, int depth);

Status decodeDataObject(const boost::json::object& object, PipelineContextData& out, std::string_view path, int depth) {
    for (auto status :
         {DecodeMember(object, "t", out.Type, path), DecodeMember(object, "b", out.BoolValue, path),
          DecodeMember(object, "n", out.NumberValue, path), DecodeMember(object, "s", out.StringValue, path)}) {
        if (!status) return status;
    }
    auto status = DecodeArrayMember(object, "a", out.ArrayValue, path,
                                    [&](const auto& jv, PipelineContextData& item, const std::string& itemPath) {
                                        return decodeData(jv, item, itemPath, depth + 1);
                                    });
    if (!status) return status;
    return DecodeArrayMember(object, "d", out.DictionaryValue, path,
                             [&](const auto& jv, DictionaryContextDataPair& pair, const std::string& pairPath) {
                                 if (!jv.is_object()) return Status(Fail(TypeError(pairPath, "an object", jv)));
                                 auto status = DecodeMember(jv.get_object(), "k", pair.Key, pairPath);
                                 if (!status) return status;
                                 const auto* value = FindMember(jv.get_object(), "v");
                                 if (value == nullptr) return Status();
                                 return decodeData(*value, pair.Value, MemberPath(pairPath, "v"), depth + 1);
                             });
}

Status decodeData(const boost::json::value& in, PipelineContextData& out, std::string_view path, int depth) {
    if (depth >= kMaxValueDepth) return Fail(TooDeepError("context data", path));
    out = {};
    switch (in.kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::bool_:
        out.Type = PipelineContextData::kBoolean;
        out.BoolValue = in.get_bool();
        return {};
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
        out.Type = PipelineContextData::kNumber;
        out.NumberValue = in.to_number<double>();
        return {};
    case boost::json::kind::string:
        out.Type = PipelineContextData::kString;
        out.StringValue = std::string(in.get_string());
        return {};
    case boost::json::kind::object: return decodeDataObject(in.get_object(), out, path, depth);
    case boost::json::kind::array: break;
    }
    return Fail(TypeError(path, "a context value", in));
}

}  // namespace

void Codec<PipelineContextData>::Encode(const PipelineContextData& v, boost::json::value& out) {
    auto& object = out.emplace_object();
    auto put = [&](std::string_view key, const auto& field) { EncodeOptionalMember(object, key, field); };
    put("t", v.Type);
    put("b", v.BoolValue);
    put("n", v.NumberValue);
    put("s", v.StringValue);
    put("a", v.ArrayValue);
    put("d", v.DictionaryValue);
}

Status Codec<PipelineContextData>::Decode(const boost::json::value& in, PipelineContextData& out) {
    return decodeData(in, out, "", 0);
}

Status Codec<PipelineContextData>::Decode(const boost::json::value& in, PipelineContextData& out,
                                          std::string_view path) {
    return decodeData(in, out, path, 0);
}

}  // namespace common::json
