// JSON helpers shared by the codecs of template tokens and context data:
// value trees whose children are arrays under a key, decoded with a bound
// on their depth.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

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
common::Status DecodeArrayMember(const boost::json::object& object, std::string_view key,
                                 std::optional<std::vector<T>>& out, std::string_view path, DecodeItem decodeItem) {
    const auto* member = common::json::FindMember(object, key);
    if (member == nullptr || member->is_null()) return {};
    auto memberPath = common::json::MemberPath(path, key);
    if (!member->is_array()) return common::Fail(common::json::TypeError(memberPath, "an array", *member));
    auto& items = out.emplace();
    items.reserve(member->get_array().size());
    for (const auto& jv : member->get_array()) {
        auto itemPath = memberPath + "[" + std::to_string(items.size()) + "]";
        auto status = decodeItem(jv, items.emplace_back(), itemPath);
        if (!status) return status;
    }
    return {};
}

// Adds field under key to object when it is present.
template <class T>
void EncodeOptionalMember(boost::json::object& object, std::string_view key, const std::optional<T>& field) {
    if (!field) return;
    boost::json::value jv;
    common::json::EncodeValue(*field, jv);
    object.emplace(key, std::move(jv));
}

}  // namespace skerrow::protocol
