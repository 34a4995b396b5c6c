// JSON helpers shared by the codecs of template tokens and context data:
// value trees whose children are arrays under a key, decoded with a bound
// on their depth.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "protocol/raw_value.h"

namespace skerrow::protocol {

// The error for a tree deeper than kMaxValueDepth at path.
inline common::Error TooDeepError(std::string_view what, std::string_view path) {
    return common::Errorf("json: {} at {} is nested deeper than {} levels", what, path.empty() ? "document" : path,
                          kMaxValueDepth);
}

// Decodes the array under key, when present and not null, into out, each
// element with decodeItem(value, item, itemPath).
template <class T, class DecodeItem>
common::Status DecodeArrayMember(const common::json::Node& object, std::string_view key,
                                 std::optional<std::vector<T>>& out, std::string_view path, DecodeItem decodeItem) {
    auto member = object.Find(key);
    if (!member || member->IsNull()) return {};
    auto memberPath = common::json::MemberPath(path, key);
    if (!member->IsArray()) return common::Fail(common::json::TypeError(memberPath, "an array", *member));
    auto& items = out.emplace();
    items.reserve(member->Size());
    for (const auto& jv : member->Items()) {
        auto itemPath = memberPath + "[" + std::to_string(items.size()) + "]";
        auto status = decodeItem(jv, items.emplace_back(), itemPath);
        if (!status) return status;
    }
    return {};
}

// Writes field under key to the open object of out when it is present.
template <class T>
void EncodeOptionalMember(common::json::Writer& out, std::string_view key, const std::optional<T>& field) {
    if (!field) return;
    out.Key(key);
    common::json::EncodeValue(*field, out);
}

}  // namespace skerrow::protocol
