#include "protocol/template_token.h"

#include <boost/json.hpp>

#include "common/json.h"
#include "protocol/template_token_converter.h"
#include "protocol/value_tree_json.h"

namespace skerrow::protocol {

bool TemplateToken::operator==(const TemplateToken& other) const {
    return Type == other.Type && Lit == other.Lit && Seq == other.Seq && Map == other.Map && Expr == other.Expr &&
           Directive == other.Directive && Bool == other.Bool && Num == other.Num && FileID == other.FileID &&
           Line == other.Line && Column == other.Column;
}

common::Status TemplateToken::FromRawObject(const RawValue& value) {
    auto token = TemplateTokenConverter{.AllowExpressions = true, .StringKeyedMaps = false}.FromRawObject(value);
    if (!token) return common::Fail(token.error());
    *this = std::move(*token);
    return {};
}

common::Result<RawValue> TemplateToken::ToRawObject() const {
    return TemplateTokenConverter{.AllowExpressions = true, .StringKeyedMaps = false}.ToRawObject(*this);
}

common::Result<RawValue> TemplateToken::ToJSONRawObject() const {
    return TemplateTokenConverter{.AllowExpressions = true, .StringKeyedMaps = true}.ToRawObject(*this);
}

common::Result<common::yaml::Node> TemplateToken::ToYamlNode() const {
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

Status decodeToken(const boost::json::value& in, TemplateToken& out, std::string_view path, int depth);

Status decodeTokenObject(const boost::json::object& object, TemplateToken& out, std::string_view path, int depth) {
    // The position keys are also read in their short forms "file" and "col".
    std::string_view fileKey = FindMember(object, "fileid") ? "fileid" : "file";
    std::string_view columnKey = FindMember(object, "column") ? "column" : "col";
    for (auto status :
         {DecodeMember(object, "type", out.Type, path), DecodeMember(object, "lit", out.Lit, path),
          DecodeMember(object, "expr", out.Expr, path), DecodeMember(object, "directive", out.Directive, path),
          DecodeMember(object, "bool", out.Bool, path), DecodeMember(object, "num", out.Num, path),
          DecodeMember(object, fileKey, out.FileID, path), DecodeMember(object, "line", out.Line, path),
          DecodeMember(object, columnKey, out.Column, path)}) {
        if (!status) return status;
    }
    auto status = DecodeArrayMember(object, "seq", out.Seq, path,
                                    [&](const auto& jv, TemplateToken& item, const std::string& itemPath) {
                                        return decodeToken(jv, item, itemPath, depth + 1);
                                    });
    if (!status) return status;
    return DecodeArrayMember(
        object, "map", out.Map, path, [&](const auto& jv, MapEntry& entry, const std::string& entryPath) {
            if (!jv.is_object()) return Status(Fail(TypeError(entryPath, "an object", jv)));
            for (auto [key, token] : {std::pair{"key", &entry.Key}, std::pair{"value", &entry.Value}}) {
                static const boost::json::value null;
                const auto* member = FindMember(jv.get_object(), key);
                auto status = decodeToken(member ? *member : null, *token, MemberPath(entryPath, key), depth + 1);
                if (!status) return status;
            }
            return Status();
        });
}

Status decodeToken(const boost::json::value& in, TemplateToken& out, std::string_view path, int depth) {
    if (depth >= kMaxValueDepth) return Fail(TooDeepError("template token", path));
    out = {};
    switch (in.kind()) {
    case boost::json::kind::null: out.Type = TemplateToken::kNull; return {};
    case boost::json::kind::bool_:
        out.Type = TemplateToken::kBoolean;
        out.Bool = in.get_bool();
        return {};
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
        out.Type = TemplateToken::kNumber;
        out.Num = in.to_number<double>();
        return {};
    case boost::json::kind::string:
        out.Type = TemplateToken::kStringLiteral;
        out.Lit = std::string(in.get_string());
        return {};
    case boost::json::kind::object: return decodeTokenObject(in.get_object(), out, path, depth);
    case boost::json::kind::array: break;
    }
    return Fail(TypeError(path, "a template token", in));
}

}  // namespace

void Codec<TemplateToken>::Encode(const TemplateToken& v, boost::json::value& out) {
    auto& object = out.emplace_object();
    object.emplace("type", v.Type);
    auto put = [&](std::string_view key, const auto& field) { EncodeOptionalMember(object, key, field); };
    put("lit", v.Lit);
    put("seq", v.Seq);
    put("map", v.Map);
    put("expr", v.Expr);
    put("directive", v.Directive);
    put("bool", v.Bool);
    put("num", v.Num);
    put("fileid", v.FileID);
    put("line", v.Line);
    put("column", v.Column);
}

Status Codec<TemplateToken>::Decode(const boost::json::value& in, TemplateToken& out) {
    return decodeToken(in, out, "", 0);
}

Status Codec<TemplateToken>::Decode(const boost::json::value& in, TemplateToken& out, std::string_view path) {
    return decodeToken(in, out, path, 0);
}

}  // namespace common::json
