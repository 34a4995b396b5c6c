// The fields of structured log entries: keys with small typed values, kept in
// the order they were added.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace common::log {

class FieldValue {
public:
    using List = std::vector<std::string>;
    using Map = std::map<std::string, std::string>;
    using Variant = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, List, Map>;

    // Null.
    FieldValue() = default;
    FieldValue(std::nullptr_t) {}
    FieldValue(bool value) : value_(value) {}
    // Signed integers are held as int64_t, unsigned ones as uint64_t.
    template <std::signed_integral T>
    FieldValue(T value) : value_(static_cast<int64_t>(value)) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    FieldValue(T value) : value_(static_cast<uint64_t>(value)) {}
    template <std::floating_point T>
    FieldValue(T value) : value_(static_cast<double>(value)) {}
    FieldValue(std::string value) : value_(std::move(value)) {}
    FieldValue(std::string_view value) : value_(std::string(value)) {}
    FieldValue(const char* value) : value_(std::string(value)) {}
    FieldValue(List value) : value_(std::move(value)) {}
    FieldValue(Map value) : value_(std::move(value)) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
    // The value when it holds a T, else nullptr.
    template <class T>
    const T* Get() const {
        return std::get_if<T>(&value_);
    }
    const Variant& Value() const { return value_; }

    // The text Go's "%v" gives: "<nil>", "true", "42", "1.5e+06", "text",
    // "[a b c]", "map[k:v]".
    std::string String() const;

    bool operator==(const FieldValue&) const = default;

private:
    Variant value_;
};

struct Field {
    std::string key;
    FieldValue value;

    bool operator==(const Field&) const = default;
};

using Fields = std::vector<Field>;

}  // namespace common::log
