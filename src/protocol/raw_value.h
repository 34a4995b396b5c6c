// Plain value trees: what template tokens and context data convert to and
// from. A value is null, a boolean, a double, a string, a list, a map keyed
// by strings, or a map keyed by values (kept as pairs in their order).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace skerrow::protocol {

// The deepest nesting of template tokens, context data and plain values the
// program reads or converts; deeper trees are refused with an error instead
// of being walked recursively.
inline constexpr int kMaxValueDepth = 256;

struct RawPair;

class RawValue {
public:
    using List = std::vector<RawValue>;
    using StringMap = std::map<std::string, RawValue>;
    // A map keyed by values, in order; when a key repeats, the later pair wins.
    using Pairs = std::vector<RawPair>;
    using Variant = std::variant<std::monostate, bool, double, std::string, List, StringMap, Pairs>;

    // Null. The constructors are defined below RawPair, which they need whole.
    RawValue() = default;
    RawValue(std::nullptr_t);
    RawValue(bool value);
    RawValue(double value);
    RawValue(std::string value);
    RawValue(const char* value);
    RawValue(List value);
    RawValue(StringMap value);
    RawValue(Pairs value);

    bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
    // The value when it holds a T, else nullptr.
    template <class T>
    const T* Get() const {
        return std::get_if<T>(&value_);
    }
    template <class T>
    T* Get() {
        return std::get_if<T>(&value_);
    }
    const Variant& Value() const { return value_; }

    // The "%v" text of the value: "<nil>", "true", "1.5", "text", "[a b]",
    // "map[k:v]".
    std::string String() const;

    bool operator==(const RawValue&) const;

private:
    Variant value_;
};

struct RawPair {
    RawValue Key;
    RawValue Value;

    bool operator==(const RawPair&) const = default;
};

inline RawValue::RawValue(std::nullptr_t) {}
inline RawValue::RawValue(bool value) : value_(value) {}
inline RawValue::RawValue(double value) : value_(value) {}
inline RawValue::RawValue(std::string value) : value_(std::move(value)) {}
inline RawValue::RawValue(const char* value) : value_(std::string(value)) {}
inline RawValue::RawValue(List value) : value_(std::move(value)) {}
inline RawValue::RawValue(StringMap value) : value_(std::move(value)) {}
inline RawValue::RawValue(Pairs value) : value_(std::move(value)) {}

}  // namespace skerrow::protocol
