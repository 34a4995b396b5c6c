// The values of the expression language: null, booleans, numbers (64-bit
// floats), strings, and read-only objects and arrays. A value is the result
// of evaluating a node and also the plain data that contexts are made of.
//
// Values are immutable and cheap to copy: texts of up to kInlineTextSize
// bytes live inside the value (no allocation, copied as bytes); longer
// texts, objects and arrays are shared, never copied, and a long text is one
// allocation.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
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
    // The longest text kept inside the value.
    static constexpr std::size_t kInlineTextSize = 23;

    Value() noexcept { setTag(kNull); }
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool b) noexcept {
        new (raw_) bool(b);
        setTag(kBoolean);
    }
    // Every integer and floating-point type becomes a 64-bit float.
    template <class T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    Value(T n)
    noexcept {
        new (raw_) double(static_cast<double>(n));
        setTag(kNumber);
    }
    Value(std::string_view s) {
        char* out = startText(s.size());
        if (!s.empty()) std::memcpy(out, s.data(), s.size());
    }
    Value(const std::string& s) : Value(std::string_view(s)) {}
    Value(const char* s) : Value(std::string_view(s)) {}
    // A plain map becomes a CaseInsensitiveObject, a plain list a BasicArray.
    Value(Object object);
    Value(Array array);
    Value(ObjectPtr object);
    Value(ArrayPtr array);

    // A text of size bytes that write(char* out) puts at out, where the
    // value keeps them (write must fill all size bytes).
    template <class Write>
    static Value WithText(std::size_t size, Write write) {
        Value value;
        write(value.startText(size));
        return value;
    }

    Value(const Value& other) noexcept { copyFrom(other); }
    Value(Value&& other) noexcept { moveFrom(other); }
    Value& operator=(const Value& other) noexcept {
        if (this != &other) {
            destroy();
            copyFrom(other);
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            destroy();
            moveFrom(other);
        }
        return *this;
    }
    ~Value() { destroy(); }

    ValueKind Kind() const { return static_cast<ValueKind>(tag() < kInlineText ? tag() : kSharedText); }
    bool IsNull() const { return Kind() == ValueKind::Null; }
    // Null, Boolean, Number or String.
    bool IsPrimitive() const { return Kind() < ValueKind::Object; }

    // The content of a value of the matching kind (checked by the caller).
    // A text kept inside the value lives only as long as the value, and
    // moves with it.
    bool AsBool() const { return as<bool>(); }
    double AsNumber() const { return as<double>(); }
    std::string_view AsString() const {
        if (tag() >= kInlineText) return {reinterpret_cast<const char*>(raw_), std::size_t{tag()} - kInlineText};
        return as<SharedText>().View();
    }
    const ReadOnlyObject& AsObject() const { return *as<ObjectPtr>(); }
    const ReadOnlyArray& AsArray() const { return *as<ArrayPtr>(); }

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
    // The tag is the ValueKind, or kInlineText plus the size of a text
    // kept inside.
    static constexpr std::uint8_t kNull = 0, kBoolean = 1, kNumber = 2, kSharedText = 3, kObject = 4, kArray = 5,
                                  kInlineText = 8;
    // raw_ holds the bool, the double, the SharedText, the ObjectPtr or the
    // ArrayPtr, or the bytes of an inline text; the last byte is the tag.
    static constexpr std::size_t kTagAt = kInlineTextSize;

    std::uint8_t tag() const { return raw_[kTagAt]; }
    void setTag(std::uint8_t tag) { raw_[kTagAt] = tag; }
    template <class T>
    const T& as() const {
        return *std::launder(reinterpret_cast<const T*>(raw_));
    }
    template <class T>
    T& as() {
        return *std::launder(reinterpret_cast<T*>(raw_));
    }
    // Makes this a text of size bytes (inline when it fits) and gives
    // where its bytes go.
    char* startText(std::size_t size) {
        if (size <= kInlineTextSize) {
            setTag(static_cast<std::uint8_t>(kInlineText + size));
            return reinterpret_cast<char*>(raw_);
        }
        char* out = nullptr;
        new (raw_) SharedText(size, &out);
        setTag(kSharedText);
        return out;
    }
    // Whether the value holds shared data (a long text, an object or an
    // array), which copies, moves and destruction must count.
    static bool isShared(std::uint8_t tag) { return static_cast<std::uint8_t>(tag - kSharedText) < 3; }
    void copyFrom(const Value& other) noexcept {
        if (isShared(other.tag())) {
            copyShared(other);
        } else {
            std::memcpy(raw_, other.raw_, sizeof raw_);
        }
    }
    // Leaves other null.
    void moveFrom(Value& other) noexcept {
        if (isShared(other.tag())) {
            moveShared(other);
        } else {
            std::memcpy(raw_, other.raw_, sizeof raw_);
        }
        other.setTag(kNull);
    }
    void destroy() noexcept {
        if (isShared(tag())) releaseShared();
    }
    void copyShared(const Value& other) noexcept;
    // Leaves the shared data of other moved from, to be released.
    void moveShared(Value& other) noexcept;
    void releaseShared() noexcept;

    static constexpr std::size_t kAlign = 8;
    static_assert(sizeof(SharedText) <= kInlineTextSize && sizeof(ObjectPtr) <= kInlineTextSize &&
                  sizeof(ArrayPtr) <= kInlineTextSize);
    static_assert(alignof(SharedText) <= kAlign && alignof(ObjectPtr) <= kAlign && alignof(double) <= kAlign);
    alignas(kAlign) unsigned char raw_[kTagAt + 1];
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
    // The slots point at the entries.
    CaseInsensitiveObject(const CaseInsensitiveObject&) = delete;
    CaseInsensitiveObject& operator=(const CaseInsensitiveObject&) = delete;
    // One hash of the key and, as a rule, one comparison: the keys are
    // indexed by their case-folded hash.
    const Value* Get(std::string_view key) const override;
    const Value* GetHashed(std::string_view key, std::size_t foldHash) const override;
    const Object& GetEnumerator() const override { return entries_; }

private:
    struct Slot {
        std::size_t hash = 0;
        const Object::value_type* entry = nullptr;  // nullptr for a free slot
    };

    // The first entry, in the order of slots_, whose key folds like key.
    const Value* getFolded(std::string_view key, std::size_t foldHash) const;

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
