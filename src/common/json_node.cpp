/*
 * Makes Node views over Boost.JSON values. NodeAccess, the friend of Node, fills a node's kind,
 * scalar copy, string pointer and size from one value, and keeps a pointer to that value. Item,
 * MemberAt and Find then build new nodes the same way on each call, so nodes are cheap and hold no
 * copy of the document. ValueOf maps a node back to its value.
 */
#include "common/json_node.h"

#include "common/json_boost.h"
#include "common/strings.h"

namespace common::json {

namespace internal {

struct NodeAccess {
    // Copying scalars and a string's pointer and length into the node lets the As functions work
    // without the library; the kept pointer lets Item, MemberAt, Find and Text reach the value.
    static Node Make(const boost::json::value& v) {
        Node node;
        node.value_ = &v;
        switch (v.kind()) {
        // A null keeps the default kind but, unlike the default node, points at its value.
        case boost::json::kind::null: break;
        case boost::json::kind::bool_:
            node.kind_ = ValueKind::Bool;
            node.scalar_.Bool = v.get_bool();
            break;
        case boost::json::kind::int64:
            node.kind_ = ValueKind::Int64;
            node.scalar_.Int64 = v.get_int64();
            break;
        case boost::json::kind::uint64:
            node.kind_ = ValueKind::Uint64;
            node.scalar_.Uint64 = v.get_uint64();
            break;
        case boost::json::kind::double_:
            node.kind_ = ValueKind::Double;
            node.scalar_.Double = v.get_double();
            break;
        case boost::json::kind::string:
            node.kind_ = ValueKind::String;
            // The string's bytes stay in the document's storage; the node only points at them.
            node.text_ = v.get_string().data();
            node.size_ = v.get_string().size();
            break;
        case boost::json::kind::array:
            node.kind_ = ValueKind::Array;
            node.size_ = v.get_array().size();
            break;
        case boost::json::kind::object:
            node.kind_ = ValueKind::Object;
            node.size_ = v.get_object().size();
            break;
        }
        return node;
    }

    static bool HasValue(const Node& node) { return node.value_ != nullptr; }
    // The value of a node that has one.
    static const boost::json::value& Viewed(const Node& node) {
        return *static_cast<const boost::json::value*>(node.value_);
    }
};

}  // namespace internal

using internal::NodeAccess;

namespace {

// The array or object a node of that kind views.
const boost::json::array& arrayOf(const Node& node) { return NodeAccess::Viewed(node).get_array(); }
const boost::json::object& objectOf(const Node& node) { return NodeAccess::Viewed(node).get_object(); }

}  // namespace

Node NodeOf(const boost::json::value& v) { return NodeAccess::Make(v); }

const boost::json::value& ValueOf(const Node& node) {
    // A default node has no value, so it maps to this shared null.
    static const boost::json::value null;
    return NodeAccess::HasValue(node) ? NodeAccess::Viewed(node) : null;
}

double Node::ToDouble() const {
    switch (kind_) {
    case ValueKind::Int64: return static_cast<double>(scalar_.Int64);
    case ValueKind::Uint64: return static_cast<double>(scalar_.Uint64);
    default: return scalar_.Double;
    }
}

Node Node::Item(std::size_t index) const { return NodeAccess::Make(arrayOf(*this)[index]); }

Node::Member Node::MemberAt(std::size_t index) const {
    // Object iterators allow indexing, so this reaches the member at index, in insertion order,
    // without a walk.
    const auto& entry = objectOf(*this).begin()[index];
    return {entry.key(), NodeAccess::Make(entry.value())};
}

std::optional<Node> Node::Find(std::string_view key) const {
    if (!IsObject()) return std::nullopt;
    const auto& object = objectOf(*this);
    // An exact key is looked up first and wins outright.
    if (const auto* exact = object.if_contains(key)) return NodeAccess::Make(*exact);
    const boost::json::value* found = nullptr;
    for (const auto& entry : object) {
        // The scan does not stop at a match: with keys "Name" and "NAME", looking up "name" yields
        // "NAME", the last one.
        if (EqualFold(entry.key(), key)) found = &entry.value();
    }
    if (found == nullptr) return std::nullopt;
    return NodeAccess::Make(*found);
}

std::optional<Node> Node::FindExact(std::string_view key) const {
    if (!IsObject()) return std::nullopt;
    const auto* member = objectOf(*this).if_contains(key);
    if (member == nullptr) return std::nullopt;
    return NodeAccess::Make(*member);
}

// Serialize with its default indent of 0 gives compact text.
std::string Node::Text() const { return Serialize(ValueOf(*this)); }

}  // namespace common::json
