/*
 * Converts a job request's plain value into a Boost.JSON value or an expression value. Each
 * function visits the value's variant alternative and recurses into lists and maps. The two differ
 * on edge cases. ToJSON fails on numbers that are not finite and on any alternative it does not
 * list, stopping at the first failing element. ToExprValue never fails and turns that last
 * alternative, a list of key/value pairs, into an object.
 */
#include "bridge/raw_value_convert.h"

#include <cmath>

namespace skerrow::bridge {

using protocol::RawValue;

// Plain values are never nested deeper than protocol::kMaxValueDepth, so
// walking them recursively is safe.

common::Result<boost::json::value> ToJSON(const RawValue& value) {
    return std::visit(
        [](const auto& v) -> common::Result<boost::json::value> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return boost::json::value(nullptr);
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
                return boost::json::value(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // NaN and infinity have no JSON form; one of them anywhere inside a list or map
                // fails the whole conversion.
                if (!std::isfinite(v)) return common::Fail("a number is not finite");
                return boost::json::value(v);
            } else if constexpr (std::is_same_v<T, RawValue::List>) {
                boost::json::array array;
                for (const auto& item : v) {
                    auto converted = ToJSON(item);
                    // The first child's error is returned as it is, and the partly built array is
                    // dropped.
                    if (!converted) return converted;
                    array.push_back(std::move(*converted));
                }
                return boost::json::value(std::move(array));
            } else if constexpr (std::is_same_v<T, RawValue::StringMap>) {
                boost::json::object object;
                for (const auto& [key, item] : v) {
                    auto converted = ToJSON(item);
                    if (!converted) return converted;
                    // Assigning by key means a later entry with the same key replaces an earlier
                    // one.
                    object[key] = std::move(*converted);
                }
                return boost::json::value(std::move(object));
            } else {
                // Every alternative not matched above lands here, and ToJSON rejects it.
                return common::Fail("a map key is not a string");
            }
        },
        value.Value());
}

quern::expr::Value ToExprValue(const RawValue& value) {
    return std::visit(
        [](const auto& v) -> quern::expr::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                                 std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, RawValue::List>) {
                quern::expr::Array array;
                array.reserve(v.size());
                // Reserving up front spares regrowth; items keep their order.
                for (const auto& item : v) array.push_back(ToExprValue(item));
                return array;
            } else if constexpr (std::is_same_v<T, RawValue::StringMap>) {
                quern::expr::Object object;
                // insert_or_assign keeps the later value when a key repeats.
                for (const auto& [key, item] : v) object.insert_or_assign(key, ToExprValue(item));
                return object;
            } else {
                quern::expr::Object object;
                for (const auto& pair : v) {
                    // Text keys are used as they are, and other keys by their String() form. Two
                    // keys that give the same text end up as one member holding the later value.
                    const auto* key = pair.Key.template Get<std::string>();
                    object.insert_or_assign(key != nullptr ? *key : pair.Key.String(), ToExprValue(pair.Value));
                }
                return object;
            }
        },
        value.Value());
}

}  // namespace skerrow::bridge
