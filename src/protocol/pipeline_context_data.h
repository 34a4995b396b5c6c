// Context data: the values of the job's contexts (github, matrix, needs,
// ...) as the service sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json_fields.h"
#include "protocol/raw_value.h"

namespace skerrow::protocol {

struct DictionaryContextDataPair;

// One value of a context tree. On the wire an object with the type under
// "t" and the value under "s", "a", "d", "b" or "n"; a bare boolean, number
// or string stands for itself and null for a value without a type.
struct PipelineContextData {
    static constexpr std::int32_t kString = 0;
    static constexpr std::int32_t kArray = 1;
    static constexpr std::int32_t kDictionary = 2;
    static constexpr std::int32_t kBoolean = 3;
    static constexpr std::int32_t kNumber = 4;

    std::optional<std::int32_t> Type;
    std::optional<bool> BoolValue;
    std::optional<double> NumberValue;
    std::optional<std::string> StringValue;
    std::optional<std::vector<PipelineContextData>> ArrayValue;
    std::optional<std::vector<DictionaryContextDataPair>> DictionaryValue;

    // The plain value: null without a type or with an unknown one; a missing
    // string, list or map gives an empty one; a later duplicate key wins.
    RawValue ToRawObject() const;

    bool operator==(const PipelineContextData&) const;
};

struct DictionaryContextDataPair {
    std::string Key;
    PipelineContextData Value;

    bool operator==(const DictionaryContextDataPair&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"k", &DictionaryContextDataPair::Key},
                               common::json::Field{"v", &DictionaryContextDataPair::Value});
    }
};

}  // namespace skerrow::protocol

namespace common::json {

// Decoding refuses trees nested deeper than kMaxValueDepth and names the
// path of a field of the wrong type.
template <>
struct Codec<skerrow::protocol::PipelineContextData> {
    static void Encode(const skerrow::protocol::PipelineContextData& v, Writer& out);
    static Status Decode(const Node& in, skerrow::protocol::PipelineContextData& out);
    static Status Decode(const Node& in, skerrow::protocol::PipelineContextData& out, std::string_view path);
};

}  // namespace common::json
