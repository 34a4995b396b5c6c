/*
 * Holds the non-template helpers of the record mapping: error texts, member paths, raw values, and
 * parsing into a short-lived arena.
 */
#include "common/json.h"

#include <boost/json/monotonic_resource.hpp>

#include "common/json_boost.h"

namespace common::json {

std::string_view KindName(const Node& v) {
    switch (v.Kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "boolean";
    case ValueKind::Int64:
    case ValueKind::Uint64:
    case ValueKind::Double: return "number";
    case ValueKind::String: return "string";
    case ValueKind::Array: return "array";
    case ValueKind::Object: return "object";
    }
    return "value";
}

Error TypeError(std::string_view path, std::string_view expected, const Node& got) {
    if (path.empty()) return Errorf("json: expected {} for the document, got {}", expected, KindName(got));
    return Errorf("json: expected {} for {}, got {}", expected, path, KindName(got));
}

std::string MemberPath(std::string_view path, std::string_view key) {
    // At the top there is no prefix: ("", "id") gives "id", while ("spec", "id") gives "spec.id".
    if (path.empty()) return std::string(key);
    std::string joined;
    joined.reserve(path.size() + 1 + key.size());
    joined.append(path).append(".").append(key);
    return joined;
}

void EncodeRaw(const Raw& raw, Writer& out) {
    if (raw.text.empty()) {
        out.Null();
        return;
    }
    // Re-parsing writes the value through out as a tree, so it nests like any other value; text
    // that does not parse becomes null.
    auto parsed = ParseValue(raw.text);
    if (parsed) WriteValue(out, *parsed);
    else out.Null();
}

Status DecodeRaw(const Node& in, Raw& out) {
    // A JSON null becomes empty text, which EncodeRaw writes back as null.
    out.text = in.IsNull() ? std::string() : in.Text();
    return {};
}

Status ParseInto(std::string_view text, bool first, const std::function<Status(const Node&)>& decode) {
    // Every allocation of the parsed value goes to this arena and is freed at once on return, so
    // decode must not keep the node or anything pointing into it.
    boost::json::monotonic_resource arena;
    auto parsed = first ? ParseFirstValue(text, &arena) : ParseValue(text, &arena);
    if (!parsed) return Fail(parsed.error());
    return decode(NodeOf(*parsed));
}

}  // namespace common::json
