/*
 * Implements value conversions and shared ownership, the insertion-ordered Object with its lazily
 * built exact index, and the two ReadOnlyObject lookups. The case-insensitive lookup finds keys by
 * FoldHash in a probe table and tries an exact byte match before a folded one. ToRaw rebuilds any
 * value in the plain shared CaseInsensitiveObject and BasicArray form.
 */
#include "quern/expr/value.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "quern/expr/number.h"
#include "quern/expr/unicode_case.h"

namespace quern::expr {

std::string_view ValueKindName(ValueKind kind) {
    switch (kind) {
    case ValueKind::Null: return "Null";
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::Number: return "Number";
    case ValueKind::String: return "String";
    case ValueKind::Object: return "Object";
    case ValueKind::Array: return "Array";
    }
    // Reached only by a ValueKind outside the enumerators; such a value is named as an object.
    return "Object";
}

static_assert(sizeof(Value) == 24);

Value::Value(Object object) : Value(ObjectPtr(std::make_shared<CaseInsensitiveObject>(std::move(object)))) {}
Value::Value(Array array) : Value(ArrayPtr(std::make_shared<BasicArray>(std::move(array)))) {}
// A null pointer leaves the value Null rather than an object or array without data.
Value::Value(ObjectPtr object) : Value() {
    if (!object) return;
    new (raw_) ObjectPtr(std::move(object));
    setTag(kObject);
}
Value::Value(ArrayPtr array) : Value() {
    if (!array) return;
    new (raw_) ArrayPtr(std::move(array));
    setTag(kArray);
}

// Each case copy-constructs the handle in place, which adds one owner of the shared data; copyFrom
// calls this only for the three shared tags.
void Value::copyShared(const Value& other) noexcept {
    switch (other.tag()) {
    case kSharedText: new (raw_) SharedText(other.as<SharedText>()); break;
    case kObject: new (raw_) ObjectPtr(other.as<ObjectPtr>()); break;
    case kArray: new (raw_) ArrayPtr(other.as<ArrayPtr>()); break;
    default: break;
    }
    setTag(other.tag());
}

void Value::moveShared(Value& other) noexcept {
    switch (other.tag()) {
    case kSharedText: new (raw_) SharedText(std::move(other.as<SharedText>())); break;
    case kObject: new (raw_) ObjectPtr(std::move(other.as<ObjectPtr>())); break;
    case kArray: new (raw_) ArrayPtr(std::move(other.as<ArrayPtr>())); break;
    default: break;
    }
    setTag(other.tag());
    // The moved-from handle in other still needs its destructor run; moveFrom then marks other
    // Null so it is not released twice.
    other.releaseShared();
}

void Value::releaseShared() noexcept {
    switch (tag()) {
    case kSharedText: as<SharedText>().~SharedText(); break;
    case kObject: as<ObjectPtr>().~ObjectPtr(); break;
    case kArray: as<ArrayPtr>().~ArrayPtr(); break;
    default: break;
    }
}

bool Value::IsTruthy() const {
    switch (Kind()) {
    case ValueKind::Null: return false;
    case ValueKind::Boolean: return AsBool();
    case ValueKind::Number: return AsNumber() != 0 && !std::isnan(AsNumber());
    case ValueKind::String: return !AsString().empty();
    case ValueKind::Object:
    case ValueKind::Array: return true;
    }
    return true;
}

double Value::ConvertToNumber() const {
    switch (Kind()) {
    case ValueKind::Null: return 0;
    case ValueKind::Boolean: return AsBool() ? 1 : 0;
    case ValueKind::Number: return AsNumber();
    // A string that ParseNumber cannot read gives NaN, not an error.
    case ValueKind::String: return ParseNumber(AsString()).value_or(std::numeric_limits<double>::quiet_NaN());
    case ValueKind::Object:
    case ValueKind::Array: break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

std::string Value::ConvertToString() const {
    switch (Kind()) {
    case ValueKind::Null: return "";
    case ValueKind::Boolean: return AsBool() ? "true" : "false";
    case ValueKind::Number: return FormatNumber(AsNumber());
    case ValueKind::String: return std::string(AsString());
    case ValueKind::Object: return "Object";
    case ValueKind::Array: return "Array";
    }
    return "";
}

Object::Object(std::initializer_list<value_type> entries) {
    for (const auto& [key, value] : entries) insert_or_assign(key, value);
}

Object::const_iterator Object::find(std::string_view key) const {
    // Without an index (at most kScanned entries) keys are compared exactly, front to back.
    if (index_.empty()) {
        return std::ranges::find_if(entries_, [&](const value_type& entry) { return entry.first == key; });
    }
    auto it = index_.find(key);
    return it != index_.end() ? entries_.begin() + static_cast<std::ptrdiff_t>(it->second) : entries_.end();
}

Value& Object::operator[](std::string_view key) {
    // find gives a const_iterator, so its distance from begin is used to reach the mutable entry.
    if (auto it = find(key); it != end()) return entries_[static_cast<std::size_t>(it - begin())].second;
    add(std::string(key), Value());
    return entries_.back().second;
}

bool Object::insert_or_assign(std::string key, Value value) {
    if (auto it = find(key); it != end()) {
        entries_[static_cast<std::size_t>(it - begin())].second = std::move(value);
        return false;
    }
    add(std::move(key), std::move(value));
    return true;
}

bool Object::emplace(std::string key, Value value) {
    if (contains(key)) return false;
    add(std::move(key), std::move(value));
    return true;
}

void Object::add(std::string key, Value value) {
    entries_.emplace_back(std::move(key), std::move(value));
    // The ninth entry builds the index of all nine at once, and later entries are added one at a
    // time. Positions are stored rather than pointers, so a reallocation of the vector leaves them
    // valid.
    if (entries_.size() <= kScanned) return;
    if (index_.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    } else {
        index_.emplace(entries_.back().first, entries_.size() - 1);
    }
}

namespace {

template <class Word>
Word load(const char* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// a == b, inline: keys are short, and a call of memcmp costs more than
// comparing them a word at a time (the first and the last word overlap).
bool sameBytes(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    // For 11 bytes the loop compares bytes 0 to 7 and stops at i = 8, and the final load covers
    // bytes 3 to 10. For exactly 8 bytes the loop does not run at all.
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (load<std::uint64_t>(x + i) != load<std::uint64_t>(y + i)) return false;
        }
        return load<std::uint64_t>(x + n - 8) == load<std::uint64_t>(y + n - 8);
    }
    if (n >= 4) {
        // For 4 to 7 bytes, two 4-byte words are compared, the second ending at the last byte; 5
        // bytes compare 0-3 and then 1-4.
        return load<std::uint32_t>(x) == load<std::uint32_t>(y) &&
               load<std::uint32_t>(x + n - 4) == load<std::uint32_t>(y + n - 4);
    }
    if (n >= 2) {
        return load<std::uint16_t>(x) == load<std::uint16_t>(y) &&
               load<std::uint16_t>(x + n - 2) == load<std::uint16_t>(y + n - 2);
    }
    return n == 0 || *x == *y;
}

}  // namespace

const Value* ReadOnlyArray::GetAt(std::size_t index) const {
    const auto& elements = GetEnumerator();
    return index < elements.size() ? &elements[index] : nullptr;
}

CaseInsensitiveObject::CaseInsensitiveObject(Object entries) : entries_(std::move(entries)) {
    // The table size is the smallest power of two that is at least 2 and at least twice the entry
    // count; 5 entries give 16 slots. Since at least half the slots stay free, every probe loop
    // ends at an empty slot. Entries go in by insertion order.
    std::size_t size = 2;
    while (size < entries_.size() * 2) size *= 2;
    slots_.resize(size);
    const std::size_t mask = size - 1;
    for (const auto& entry : entries_) {
        auto hash = FoldHash(entry.first);
        auto at = hash & mask;
        while (slots_[at].entry != nullptr) at = (at + 1) & mask;
        slots_[at] = Slot{hash, &entry};
    }
}

const Value* CaseInsensitiveObject::Get(std::string_view key) const { return GetHashed(key, FoldHash(key)); }

const Value* CaseInsensitiveObject::GetHashed(std::string_view key, std::size_t foldHash) const {
    // The exact match first: a leaf loop, the usual case.
    const std::size_t mask = slots_.size() - 1;
    // foldHash must be FoldHash(key), or the probe starts in the wrong place. The stored hash is
    // compared first, so the byte comparison runs only on likely matches.
    for (auto at = foldHash & mask; slots_[at].entry != nullptr; at = (at + 1) & mask) {
        if (slots_[at].hash == foldHash && sameBytes(slots_[at].entry->first, key)) return &slots_[at].entry->second;
    }
    // If no exact key matched, a second walk over the same probe run accepts the first key that is
    // equal under folding.
    return getFolded(key, foldHash);
}

const Value* CaseInsensitiveObject::getFolded(std::string_view key, std::size_t foldHash) const {
    const std::size_t mask = slots_.size() - 1;
    for (auto at = foldHash & mask; slots_[at].entry != nullptr; at = (at + 1) & mask) {
        if (slots_[at].hash == foldHash && UnicodeEqualFold(slots_[at].entry->first, key)) {
            return &slots_[at].entry->second;
        }
    }
    return nullptr;
}

const Value* CaseSensitiveObject::Get(std::string_view key) const {
    // Object::find compares bytes, so only the exact key matches.
    auto it = entries_.find(key);
    return it != entries_.end() ? &it->second : nullptr;
}

Value ToRaw(const Value& value) {
    switch (value.Kind()) {
    case ValueKind::Object: {
        Object entries;
        // Each nested value is converted first, and keys from GetEnumerator are unique, so emplace
        // keeps every entry. Value(Object) then wraps the copy in a new CaseInsensitiveObject,
        // even when the source was case-sensitive.
        for (const auto& [key, item] : value.AsObject().GetEnumerator()) entries.emplace(key, ToRaw(item));
        return Value(std::move(entries));
    }
    case ValueKind::Array: {
        Array elements;
        elements.reserve(value.AsArray().GetEnumerator().size());
        for (const auto& item : value.AsArray().GetEnumerator()) elements.push_back(ToRaw(item));
        return Value(std::move(elements));
    }
    default: return value;
    }
}

}  // namespace quern::expr
