// A read-only view of one value of a parsed JSON document: what the record
// decoders and the codecs of common/json.h read, without the JSON library
// in sight. A node lives no longer than the document it views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common::json {

enum class ValueKind : std::uint8_t { Null, Bool, Int64, Uint64, Double, String, Array, Object };

namespace internal {
struct NodeAccess;
}  // namespace internal

class Node {
public:
    struct Member;
    class ItemRange;
    class MemberRange;

    // A null value that belongs to no document.
    Node() = default;

    ValueKind Kind() const { return kind_; }
    bool IsNull() const { return kind_ == ValueKind::Null; }
    bool IsBool() const { return kind_ == ValueKind::Bool; }
    bool IsInt64() const { return kind_ == ValueKind::Int64; }
    bool IsUint64() const { return kind_ == ValueKind::Uint64; }
    bool IsDouble() const { return kind_ == ValueKind::Double; }
    bool IsNumber() const { return IsInt64() || IsUint64() || IsDouble(); }
    bool IsString() const { return kind_ == ValueKind::String; }
    bool IsArray() const { return kind_ == ValueKind::Array; }
    bool IsObject() const { return kind_ == ValueKind::Object; }

    // The scalar; each requires the kind it names. An integer is Int64 when
    // it fits, else Uint64; a number with a fraction or exponent is Double.
    bool AsBool() const { return scalar_.Bool; }
    std::int64_t AsInt64() const { return scalar_.Int64; }
    std::uint64_t AsUint64() const { return scalar_.Uint64; }
    double AsDouble() const { return scalar_.Double; }
    std::string_view AsString() const { return {text_, size_}; }
    // Any number as a double; requires IsNumber().
    double ToDouble() const;

    // The number of items of an array or members of an object; 0 otherwise.
    std::size_t Size() const { return IsArray() || IsObject() ? size_ : 0; }
    // The item at index of an array; requires IsArray() and index < Size().
    Node Item(std::size_t index) const;
    // The member at index of an object, in the document's order; requires
    // IsObject() and index < Size().
    Member MemberAt(std::size_t index) const;
    // The items of an array, or members of an object, for range-for.
    ItemRange Items() const;
    MemberRange Members() const;

    // The member of an object that fills key: the one with exactly key, else
    // the last whose key equals key without regard to case. Nothing when
    // there is none or this is no object.
    std::optional<Node> Find(std::string_view key) const;
    // The member of an object with exactly key; nothing when there is none
    // or this is no object.
    std::optional<Node> FindExact(std::string_view key) const;

    // The value as compact JSON text (see TextWriter).
    std::string Text() const;

private:
    friend struct internal::NodeAccess;

    union Scalar {
        bool Bool;
        std::int64_t Int64;
        std::uint64_t Uint64;
        double Double;
    };

    const void* value_ = nullptr;  // the library's value; nullptr for the default null
    const char* text_ = nullptr;   // a string's bytes
    std::size_t size_ = 0;         // a string's bytes, an array's items, an object's members
    Scalar scalar_{};
    ValueKind kind_ = ValueKind::Null;
};

struct Node::Member {
    std::string_view Key;
    Node Value;
};

// The ranges hold a copy of the node, so a range of a temporary node stays
// valid for the whole loop.
class Node::ItemRange {
public:
    class Iterator {
    public:
        Iterator(const Node* node, std::size_t index) : node_(node), index_(index) {}
        Node operator*() const { return node_->Item(index_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const Node* node_;
        std::size_t index_;
    };

    explicit ItemRange(const Node& node) : node_(node) {}
    Iterator begin() const { return {&node_, 0}; }
    Iterator end() const { return {&node_, node_.IsArray() ? node_.Size() : 0}; }

private:
    Node node_;
};

class Node::MemberRange {
public:
    class Iterator {
    public:
        Iterator(const Node* node, std::size_t index) : node_(node), index_(index) {}
        Member operator*() const { return node_->MemberAt(index_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const Node* node_;
        std::size_t index_;
    };

    explicit MemberRange(const Node& node) : node_(node) {}
    Iterator begin() const { return {&node_, 0}; }
    Iterator end() const { return {&node_, node_.IsObject() ? node_.Size() : 0}; }

private:
    Node node_;
};

inline Node::ItemRange Node::Items() const { return ItemRange(*this); }
inline Node::MemberRange Node::Members() const { return MemberRange(*this); }

}  // namespace common::json
