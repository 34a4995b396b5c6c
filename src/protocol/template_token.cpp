/*
 * Connects template tokens to their outside forms: plain value trees, YAML nodes and JSON. The raw
 * and YAML conversions hand the token to TemplateTokenConverter with expressions always allowed;
 * only the string-keyed-maps switch differs between them. JSON decoding walks the object
 * recursively with a depth counter that uses the same limit as the converter. It maps bare JSON
 * scalars to scalar tokens and reads positions under long or short keys. Encoding writes the type
 * and passes every other field to EncodeOptionalMember.
 */
#include "protocol/template_token.h"

#include "common/json.h"
#include "protocol/template_token_converter.h"
#include "protocol/value_tree_json.h"

namespace skerrow::protocol {

bool TemplateToken::operator==(const TemplateToken& other) const {
    // Every field is compared, positions included, so two tokens with the same content at
    // different places are not equal.
    return Type == other.Type && Lit == other.Lit && Seq == other.Seq && Map == other.Map && Expr == other.Expr &&
           Directive == other.Directive && Bool == other.Bool && Num == other.Num && FileID == other.FileID &&
           Line == other.Line && Column == other.Column;
}

common::Status TemplateToken::FromRawObject(const RawValue& value) {
    // The StringKeyedMaps switch has no effect here, because fromRaw reads both string-keyed maps
    // and pairs.
    auto token = TemplateTokenConverter{.AllowExpressions = true, .StringKeyedMaps = false}.FromRawObject(value);
    if (!token) return common::Fail(token.error());
    *this = std::move(*token);
    return {};
}

common::Result<RawValue> TemplateToken::ToRawObject() const {
    // Maps come out as ordered pairs, so keys that are not strings and repeated keys both survive.
    return TemplateTokenConverter{.AllowExpressions = true, .StringKeyedMaps = false}.ToRawObject(*this);
}

common::Result<RawValue> TemplateToken::ToJSONRawObject() const {
    // Any map key that does not convert to a string fails the call, and a repeated key keeps its
    // later value.
    return TemplateTokenConverter{.AllowExpressions = true, .StringKeyedMaps = true}.ToRawObject(*this);
}

common::Result<common::yaml::Node> TemplateToken::ToYamlNode() const {
    // toYaml reads only AllowExpressions, so StringKeyedMaps makes no difference here.
    return TemplateTokenConverter{.AllowExpressions = true, .StringKeyedMaps = true}.ToYamlNode(*this);
}

}  // namespace skerrow::protocol

namespace common::json {

using skerrow::protocol::DecodeArrayMember;
using skerrow::protocol::EncodeOptionalMember;
using skerrow::protocol::kMaxValueDepth;
using skerrow::protocol::MapEntry;
using skerrow::protocol::TemplateToken;
using skerrow::protocol::TooDeepError;

namespace {

// Declared ahead because decodeTokenObject calls back into it for seq items and map entries.
Status decodeToken(const Node& in, TemplateToken& out, std::string_view path, int depth);

Status decodeTokenObject(const Node& object, TemplateToken& out, std::string_view path, int depth) {
    // The position keys are also read in their short forms "file" and "col".
    std::string_view fileKey = object.Find("fileid") ? "fileid" : "file";
    std::string_view columnKey = object.Find("column") ? "column" : "col";
    // All nine members are decoded into the initializer list before any status is checked, so the
    // reported failure is the first one in list order.
    for (auto status :
         {DecodeMember(object, "type", out.Type, path), DecodeMember(object, "lit", out.Lit, path),
          DecodeMember(object, "expr", out.Expr, path), DecodeMember(object, "directive", out.Directive, path),
          DecodeMember(object, "bool", out.Bool, path), DecodeMember(object, "num", out.Num, path),
          DecodeMember(object, fileKey, out.FileID, path), DecodeMember(object, "line", out.Line, path),
          DecodeMember(object, columnKey, out.Column, path)}) {
        if (!status) return status;
    }
    // Seq items and map entries are decoded one level deeper, so the depth check in decodeToken
    // limits nesting through both.
    auto status = DecodeArrayMember(object, "seq", out.Seq, path,
                                    [&](const auto& jv, TemplateToken& item, const std::string& itemPath) {
                                        return decodeToken(jv, item, itemPath, depth + 1);
                                    });
    if (!status) return status;
    return DecodeArrayMember(
        object, "map", out.Map, path, [&](const auto& jv, MapEntry& entry, const std::string& entryPath) {
            // Each entry must itself be an object that holds a key token and a value token.
            if (!jv.IsObject()) return Status(Fail(TypeError(entryPath, "an object", jv)));
            for (auto [key, token] : {std::pair{"key", &entry.Key}, std::pair{"value", &entry.Value}}) {
                // A missing key or value member is decoded from a default Node instead of failing
                // at this point.
                auto member = jv.Find(key).value_or(Node());
                auto status = decodeToken(member, *token, MemberPath(entryPath, key), depth + 1);
                if (!status) return status;
            }
            return Status();
        });
}

Status decodeToken(const Node& in, TemplateToken& out, std::string_view path, int depth) {
    // The limit is checked before out is reset, so a token that is too deep leaves out untouched;
    // with a limit of 256, depths 0 through 255 are accepted.
    if (depth >= kMaxValueDepth) return Fail(TooDeepError("template token", path));
    // Clearing first drops fields left from an earlier use, so a scalar token leaves only its own
    // field set.
    out = {};
    switch (in.Kind()) {
    case ValueKind::Null: out.Type = TemplateToken::kNull; return {};
    case ValueKind::Bool:
        out.Type = TemplateToken::kBoolean;
        out.Bool = in.AsBool();
        return {};
    // Every numeric kind becomes a double, so integers beyond 2^53 can lose precision.
    case ValueKind::Int64:
    case ValueKind::Uint64:
    case ValueKind::Double:
        out.Type = TemplateToken::kNumber;
        out.Num = in.ToDouble();
        return {};
    case ValueKind::String:
        out.Type = TemplateToken::kStringLiteral;
        out.Lit = std::string(in.AsString());
        return {};
    case ValueKind::Object: return decodeTokenObject(in, out, path, depth);
    // Arrays fall through to the type error, because a sequence must be an object with type and
    // seq members.
    case ValueKind::Array: break;
    }
    return Fail(TypeError(path, "a template token", in));
}

}  // namespace

void Codec<TemplateToken>::Encode(const TemplateToken& v, Writer& out) {
    out.BeginObject();
    out.Key("type");
    EncodeValue(v.Type, out);
    auto put = [&](std::string_view key, const auto& field) { EncodeOptionalMember(out, key, field); };
    put("lit", v.Lit);
    put("seq", v.Seq);
    put("map", v.Map);
    put("expr", v.Expr);
    put("directive", v.Directive);
    put("bool", v.Bool);
    put("num", v.Num);
    // Positions are written under their long keys, which decodeTokenObject prefers when reading.
    put("fileid", v.FileID);
    put("line", v.Line);
    put("column", v.Column);
    out.EndObject();
}

// Decoding from the top starts at depth 0 with an empty path.
Status Codec<TemplateToken>::Decode(const Node& in, TemplateToken& out) { return decodeToken(in, out, "", 0); }

Status Codec<TemplateToken>::Decode(const Node& in, TemplateToken& out, std::string_view path) {
    return decodeToken(in, out, path, 0);
}

}  // namespace common::json
