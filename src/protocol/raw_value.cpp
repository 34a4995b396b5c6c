/*
 * Renders a RawValue as text by visiting its variant: null as "<nil>", booleans and strings
 * directly, numbers through FormatFloat, lists through FormatList, and both map kinds as
 * "map[key:value ...]" in their iteration order. Equality compares the variants.
 */
#include "protocol/raw_value.h"

#include "common/strings.h"

namespace skerrow::protocol {

namespace {

std::string entryText(const std::pair<const std::string, RawValue>& entry) {
    return entry.first + ":" + entry.second.String();
}

// Pair keys are RawValues themselves and are rendered recursively, like the values.
std::string entryText(const RawPair& pair) { return pair.Key.String() + ":" + pair.Value.String(); }

// "map[k:v k2:v2]" in the entries' order.
template <class Entries>
std::string mapText(const Entries& entries) {
    std::string text = "map[";
    bool first = true;
    for (const auto& entry : entries) {
        if (!first) text += ' ';
        first = false;
        text += entryText(entry);
    }
    return text + "]";
}

}  // namespace

std::string RawValue::String() const {
    struct Render {
        std::string operator()(std::monostate) const { return "<nil>"; }
        std::string operator()(bool value) const { return value ? "true" : "false"; }
        std::string operator()(double value) const { return common::FormatFloat(value); }
        // Strings are returned without quotes, so the string "true" and the boolean true render
        // alike.
        std::string operator()(const std::string& value) const { return value; }
        std::string operator()(const List& value) const {
            std::vector<std::string> items;
            items.reserve(value.size());
            for (const auto& item : value) items.push_back(item.String());
            return common::FormatList(items);
        }
        std::string operator()(const StringMap& value) const { return mapText(value); }
        // Pairs keep their stored order, while StringMap entries come out in the map's iteration
        // order.
        std::string operator()(const Pairs& value) const { return mapText(value); }
    };
    return std::visit(Render{}, value_);
}

bool RawValue::operator==(const RawValue& other) const { return value_ == other.value_; }

}  // namespace skerrow::protocol
