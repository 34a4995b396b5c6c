// The values of the expression language: null, booleans, numbers (64-bit
// floats), strings, and read-only objects and arrays. A value is the result
// of evaluating a node and also the plain data that contexts are made of.
//
// Values are immutable and cheap to copy: strings, objects and arrays are
// shared, never copied; a string is one allocation.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quern/expr/shared_text.h"

namespace quern::expr {

enum class ValueKind { Null, Boolean, Number, String, Object, Array };

// "Null", "Boolean", "Number", "String", "Object" or "Array".
std::string_view ValueKindName(ValueKind kind);

class Value;
class Object;
class ReadOnlyObject;
class ReadOnlyArray;

using Array = std::vector<Value>;
using ObjectPtr = std::shared_ptr<const ReadOnlyObject>;
using ArrayPtr = std::shared_ptr<const ReadOnlyArray>;

class Value {
public:
    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    // Every integer and floating-point type becomes a 64-bit float.
    template <class T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    Value(T n) : data_(static_cast<double>(n)) {}
    Value(std::string_view s) : data_(SharedText(s)) {}
    Value(const std::string& s) : Value(std::string_view(s)) {}
    Value(const char* s) : Value(std::string_view(s)) {}
    Value(SharedText text) : data_(std::move(text)) {}
    // A plain map becomes a CaseInsensitiveObject, a plain list a BasicArray.
    Value(Object object);
    Value(Array array);
    Value(ObjectPtr object);
    Value(ArrayPtr array);

    ValueKind Kind() const { return static_cast<ValueKind>(data_.index()); }
    bool IsNull() const { return Kind() == ValueKind::Null; }
    // Null, Boolean, Number or String.
    bool IsPrimitive() const { return Kind() < ValueKind::Object; }

    // The content of a value of the matching kind (checked by the caller).
    bool AsBool() const { return std::get<bool>(data_); }
    double AsNumber() const { return std::get<double>(data_); }
    std::string_view AsString() const { return std::get<SharedText>(data_).View(); }
    const ReadOnlyObject& AsObject() const { return *std::get<ObjectPtr>(data_); }
    const ReadOnlyArray& AsArray() const { return *std::get<ArrayPtr>(data_); }

    // Falsy: null, false, 0, -0, NaN and the empty string.
    bool IsTruthy() const;
    bool IsFalsy() const { return !IsTruthy(); }

    // Null 0, booleans 0 or 1, strings as ParseNumber reads them (blank
    // text is 0, anything else that is no number NaN), objects and arrays
    // NaN.
    double ConvertToNumber() const;
    // Numbers as FormatNumber writes them ("Infinity", "0" for -0), null as
    // the empty string, objects as "Object" and arrays as "Array".
    std::string ConvertToString() const;

    // The loose comparisons, with type coercion: strings compare without
    // regard to case (CompareIgnoreCase); NaN, objects and arrays are never
    // equal, and objects and arrays do not order.
    bool AbstractEqual(const Value& other) const;
    bool AbstractNotEqual(const Value& other) const { return !AbstractEqual(other); }
    bool AbstractGreaterThan(const Value& other) const;
    bool AbstractGreaterThanOrEqual(const Value& other) const;
    bool AbstractLessThan(const Value& other) const;
    bool AbstractLessThanOrEqual(const Value& other) const;

private:
    std::variant<std::monostate, bool, double, SharedText, ObjectPtr, ArrayPtr> data_;
};

// The entries of an object in the order they were first added (toJSON writes
// them in that order); keys are unique, compared exactly.
class Object {
public:
    using value_type = std::pair<std::string, Value>;
    using const_iterator = std::vector<value_type>::const_iterator;

    Object() = default;
    // A later entry with the key of an earlier one replaces its value.
    Object(std::initializer_list<value_type> entries);

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The entry with key, or end().
    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != end(); }
    // The value under key, added as null at the end when missing.
    Value& operator[](std::string_view key);
    // Sets the value under key; a new key goes to the end. True when the
    // key is new.
    bool insert_or_assign(std::string key, Value value);
    // Adds the entry when the key is new (true); else leaves the old value.
    bool emplace(std::string key, Value value);

private:
    // Appends an entry whose key is new.
    void add(std::string key, Value value);

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    // Objects of up to this many entries are searched from the start:
    // faster than hashing, and most objects are that small.
    static constexpr std::size_t kScanned = 8;

    std::vector<value_type> entries_;
    // Key to position, kept once there are more than kScanned entries.
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

// A string-keyed collection that is only read.
class ReadOnlyObject {
public:
    virtual ~ReadOnlyObject() = default;
    // The value under key, or nullptr.
    virtual const Value* Get(std::string_view key) const = 0;
    // Get for a key whose FoldHash (unicode_case.h) the caller computed
    // once, for the names of a parsed tree.
    virtual const Value* GetHashed(std::string_view key, std::size_t foldHash) const {
        (void)foldHash;
        return Get(key);
    }
    virtual const Object& GetEnumerator() const = 0;
};

// A list that is only read.
class ReadOnlyArray {
public:
    virtual ~ReadOnlyArray() = default;
    // The element at index, or nullptr when index is not below the length.
    const Value* GetAt(std::size_t index) const;
    virtual const Array& GetEnumerator() const = 0;
};

// Keys match without regard to case (Unicode simple case folding); an exact
// match is preferred when several keys match.
class CaseInsensitiveObject final : public ReadOnlyObject {
public:
    explicit CaseInsensitiveObject(Object entries);
    // One hash of the key and, as a rule, one comparison: the keys are
    // indexed by their case-folded hash.
    const Value* Get(std::string_view key) const override;
    const Value* GetHashed(std::string_view key, std::size_t foldHash) const override;
    const Object& GetEnumerator() const override { return entries_; }

private:
    struct Slot {
        std::size_t hash = 0;
        std::size_t position = 0;  // of the entry, plus 1; 0 for a free slot
    };

    Object entries_;
    // The entries by FoldHash of their keys: open addressing with linear
    // probing, at most half full, so entries whose keys fold alike lie on
    // one probe sequence in the order they were added.
    std::vector<Slot> slots_;
};

// Keys match exactly.
class CaseSensitiveObject final : public ReadOnlyObject {
public:
    explicit CaseSensitiveObject(Object entries) : entries_(std::move(entries)) {}
    const Value* Get(std::string_view key) const override;
    const Object& GetEnumerator() const override { return entries_; }

private:
    Object entries_;
};

class BasicArray : public ReadOnlyArray {
public:
    explicit BasicArray(Array elements) : elements_(std::move(elements)) {}
    const Array& GetEnumerator() const override { return elements_; }

private:
    Array elements_;
};

// The result of a "*" filter: property and index access on it apply to each
// element.
class FilteredArray final : public BasicArray {
public:
    using BasicArray::BasicArray;
};

// The value as plain data: objects become new case-insensitive objects and
// arrays new basic arrays, converted all the way down (a filtered array or a
// case-sensitive object loses its special behaviour).
Value ToRaw(const Value& value);

}  // namespace quern::expr
