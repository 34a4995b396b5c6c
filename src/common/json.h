// JSON records: generic encoding and decoding of records that declare
// JSONFields() (see json_fields.h), plus the text and file forms.
//
// Decoding is strict about types and lenient about everything else: keys
// match without regard to case (an exact match preferred, the last matching
// key wins), unknown keys are ignored, missing keys and nulls leave the field
// as it was, and a value of the wrong type is an error naming the field.
//
// Records are written to a Writer and read from a Node (json_writer.h,
// json_node.h); the JSON library stays behind those two.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/fs.h"
#include "common/json_fields.h"
#include "common/json_node.h"
#include "common/json_writer.h"

namespace common::json {

template <class T>
concept IsRecord = requires {
    T::JSONFields();
};

template <class T>
concept HasCodec = requires(const T& v, T& out, Writer& writer, const Node& node) {
    Codec<T>::Encode(v, writer);
    { Codec<T>::Decode(node, out) } -> std::same_as<Status>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// Text helpers implemented once in json.cpp.
std::string_view KindName(const Node& v);
Error TypeError(std::string_view path, std::string_view expected, const Node& got);

// ---- encoding -------------------------------------------------------------

template <class T>
void EncodeValue(const T& v, Writer& out);

template <class T>
bool IsEmptyValue(const T& v) {
    if constexpr (std::is_same_v<T, bool>) return !v;
    else if constexpr (std::is_arithmetic_v<T>) return v == T{};
    else if constexpr (std::is_same_v<T, std::string>) return v.empty();
    else if constexpr (std::is_same_v<T, Raw>) return v.text.empty();
    else if constexpr (IsOptional<T>::value) return !v.has_value();
    else if constexpr (IsVector<T>::value || IsStringMap<T>::value) return v.empty();
    else if constexpr (requires { v.IsZero(); }) return v.IsZero();
    else return false;
}

// The quoted form: the value's compact text as a JSON string; null stays
// null.
template <class T>
void EncodeQuoted(const T& v, Writer& out) {
    TextWriter plain;
    EncodeValue(v, plain);
    if (plain.WroteNull()) out.Null();
    else out.String(plain.Take());
}

template <class Record>
void EncodeRecord(const Record& record, Writer& out) {
    out.BeginObject();
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    const auto& member = record.*(field.member);
                    if ((field.flags & kOmitEmpty) && IsEmptyValue(member)) return;
                    out.Key(field.key);
                    if (field.flags & kQuoted) EncodeQuoted(member, out);
                    else EncodeValue(member, out);
                }(),
                ...);
        },
        Record::JSONFields());
    out.EndObject();
}

// Writes the value of raw's text; null when the text is empty or no JSON.
void EncodeRaw(const Raw& raw, Writer& out);

template <class T>
void EncodeValue(const T& v, Writer& out) {
    if constexpr (HasCodec<T>) {
        Codec<T>::Encode(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.Bool(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        out.Int64(static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
        out.Uint64(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        out.Double(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.String(v);
    } else if constexpr (std::is_same_v<T, Raw>) {
        EncodeRaw(v, out);
    } else if constexpr (IsOptional<T>::value) {
        if (v) EncodeValue(*v, out);
        else out.Null();
    } else if constexpr (IsVector<T>::value) {
        out.BeginArray();
        for (const auto& item : v) EncodeValue(item, out);
        out.EndArray();
    } else if constexpr (IsStringMap<T>::value) {
        out.BeginObject();
        for (const auto& [key, item] : v) {
            out.Key(key);
            EncodeValue(item, out);
        }
        out.EndObject();
    } else {
        static_assert(IsRecord<T>, "type has no JSON form: declare JSONFields() or specialize Codec");
        EncodeRecord(v, out);
    }
}

// ---- decoding -------------------------------------------------------------

template <class T>
Status DecodeValue(const Node& in, T& out, std::string_view path);

Status DecodeRaw(const Node& in, Raw& out);

template <class T>
Status DecodeInteger(const Node& in, T& out, std::string_view path) {
    if (in.IsInt64()) {
        auto v = in.AsInt64();
        if (std::in_range<T>(v)) {
            out = static_cast<T>(v);
            return {};
        }
    } else if (in.IsUint64()) {
        auto v = in.AsUint64();
        if (std::in_range<T>(v)) {
            out = static_cast<T>(v);
            return {};
        }
    } else {
        return Fail(TypeError(path, "an integer", in));
    }
    return Fail(Errorf("json: value of {} is out of range", path.empty() ? "document" : path));
}

// Parses text (the whole text, or with first only its first value) into a
// value that lives only for the call of decode: it is built in one arena
// and dropped at once, which makes decoding large documents cheaper. With
// first, text with no value at all gives an error of kind EndOfData.
Status ParseInto(std::string_view text, bool first, const std::function<Status(const Node&)>& decode);

template <class T>
Status DecodeQuoted(const Node& in, T& out, std::string_view path) {
    if (in.IsNull()) return {};
    if (!in.IsString()) return Fail(TypeError(path, "a quoted value", in));
    bool valid = false;
    auto status = ParseInto(in.AsString(), false, [&](const Node& inner) {
        valid = true;
        return DecodeValue(inner, out, path);
    });
    if (!valid) return Fail(Errorf("json: invalid quoted value of {}", path));
    return status;
}

// "path.key", or key alone at the top of the document.
std::string MemberPath(std::string_view path, std::string_view key);

// Decodes the member of object that fills key (see Node::Find) into out;
// nothing when there is none.
template <class T>
Status DecodeMember(const Node& object, std::string_view key, T& out, std::string_view path) {
    auto member = object.Find(key);
    if (!member) return {};
    return DecodeValue(*member, out, MemberPath(path, key));
}

template <class Record>
Status DecodeRecord(const Node& in, Record& out, std::string_view path) {
    if (!in.IsObject()) return Fail(TypeError(path, "an object", in));
    Status status;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if (!status) return;
                    auto member = in.Find(field.key);
                    if (!member) return;
                    std::string fieldPath = MemberPath(path, field.key);
                    if (field.flags & kQuoted) status = DecodeQuoted(*member, out.*(field.member), fieldPath);
                    else status = DecodeValue(*member, out.*(field.member), fieldPath);
                }(),
                ...);
        },
        Record::JSONFields());
    return status;
}

template <class T>
Status DecodeValue(const Node& in, T& out, std::string_view path) {
    if constexpr (HasCodec<T>) {
        if constexpr (requires { Codec<T>::Decode(in, out, path); }) return Codec<T>::Decode(in, out, path);
        else return Codec<T>::Decode(in, out);
    } else if constexpr (std::is_same_v<T, Raw>) {
        return DecodeRaw(in, out);
    } else if constexpr (IsOptional<T>::value) {
        if (in.IsNull()) {
            out.reset();
            return {};
        }
        typename T::value_type inner{};
        if (out) inner = *out;
        auto status = DecodeValue(in, inner, path);
        if (status) out = std::move(inner);
        return status;
    } else {
        if (in.IsNull()) return {};  // null leaves a plain field as it was
        if constexpr (std::is_same_v<T, bool>) {
            if (!in.IsBool()) return Fail(TypeError(path, "a boolean", in));
            out = in.AsBool();
            return {};
        } else if constexpr (std::is_integral_v<T>) {
            return DecodeInteger(in, out, path);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (in.IsDouble()) out = static_cast<T>(in.AsDouble());
            else if (in.IsInt64()) out = static_cast<T>(in.AsInt64());
            else if (in.IsUint64()) out = static_cast<T>(in.AsUint64());
            else return Fail(TypeError(path, "a number", in));
            return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!in.IsString()) return Fail(TypeError(path, "a string", in));
            out.assign(in.AsString());
            return {};
        } else if constexpr (IsVector<T>::value) {
            if (!in.IsArray()) return Fail(TypeError(path, "an array", in));
            T items;
            items.reserve(in.Size());
            std::size_t index = 0;
            for (const auto& jv : in.Items()) {
                typename T::value_type item{};
                auto status = DecodeValue(jv, item, std::string(path) + "[" + std::to_string(index++) + "]");
                if (!status) return status;
                items.push_back(std::move(item));
            }
            out = std::move(items);
            return {};
        } else if constexpr (IsStringMap<T>::value) {
            if (!in.IsObject()) return Fail(TypeError(path, "an object", in));
            for (const auto& entry : in.Members()) {
                typename T::mapped_type item{};
                std::string key(entry.Key);
                auto status = DecodeValue(entry.Value, item, std::string(path) + "." + key);
                if (!status) return status;
                out[key] = std::move(item);
            }
            return {};
        } else {
            static_assert(IsRecord<T>, "type has no JSON form: declare JSONFields() or specialize Codec");
            return DecodeRecord(in, out, path);
        }
    }
}

// ---- text and files -------------------------------------------------------

// The value as JSON text (see TextWriter for the form and indent).
template <class T>
std::string Marshal(const T& value, int indent = 0) {
    TextWriter writer(indent);
    EncodeValue(value, writer);
    return writer.Take();
}

// Decodes the first JSON value of text; what follows it is not read.
template <class T>
Status UnmarshalFirst(std::string_view text, T& out) {
    return ParseInto(text, true, [&](const Node& v) { return DecodeValue(v, out, ""); });
}

template <class T>
Status Unmarshal(std::string_view text, T& out) {
    return ParseInto(text, false, [&](const Node& v) { return DecodeValue(v, out, ""); });
}

// The file helpers of the working directory. WriteJSON indents by four blanks
// and replaces the file atomically; mode applies before the umask (state
// files 0664, files holding a private key 0600).
template <class T>
Status WriteJSON(const std::string& path, const T& value, mode_t mode = 0664) {
    return WriteFileAtomic(path, Marshal(value, 4), mode);
}

// Reads and decodes a whole file; a missing file gives an error of kind
// NotExist.
template <class T>
Status ReadJSON(const std::string& path, T& out) {
    auto text = ReadFile(path);
    if (!text) return Fail(text.error());
    return Unmarshal(*text, out);
}

}  // namespace common::json
