// JSON records: generic encoding and decoding of records that declare
// JSONFields() (see json_fields.h), plus the text and file forms.
//
// Decoding is strict about types and lenient about everything else: keys
// match without regard to case (an exact match preferred, the last matching
// key wins), unknown keys are ignored, missing keys and nulls leave the field
// as it was, and a value of the wrong type is an error naming the field.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <type_traits>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/error.h"
#include "common/fs.h"
#include "common/json_fields.h"

namespace common::json {

template <class T>
concept IsRecord = requires {
    T::JSONFields();
};

template <class T>
concept HasCodec = requires(const T& v, T& out, boost::json::value& jv) {
    Codec<T>::Encode(v, jv);
    { Codec<T>::Decode(std::as_const(jv), out) } -> std::same_as<Status>;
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
std::string_view KindName(const boost::json::value& v);
Error TypeError(std::string_view path, std::string_view expected, const boost::json::value& got);
// Writes v as JSON text; indent > 0 puts every member on a line of its own,
// indented by that many blanks per level.
std::string Serialize(const boost::json::value& v, int indent = 0);

// ---- encoding -------------------------------------------------------------

template <class T>
void EncodeValue(const T& v, boost::json::value& out);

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

template <class T>
void EncodeQuoted(const T& v, boost::json::value& out) {
    boost::json::value plain;
    EncodeValue(v, plain);
    if (plain.is_null()) {
        out = nullptr;
        return;
    }
    out = boost::json::string(Serialize(plain));
}

template <class Record>
void EncodeRecord(const Record& record, boost::json::value& out) {
    auto& object = out.emplace_object();
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    const auto& member = record.*(field.member);
                    if ((field.flags & kOmitEmpty) && IsEmptyValue(member)) return;
                    boost::json::value v;
                    if (field.flags & kQuoted) EncodeQuoted(member, v);
                    else EncodeValue(member, v);
                    object.emplace(field.key, std::move(v));
                }(),
                ...);
        },
        Record::JSONFields());
}

void EncodeRaw(const Raw& raw, boost::json::value& out);

template <class T>
void EncodeValue(const T& v, boost::json::value& out) {
    if constexpr (HasCodec<T>) {
        Codec<T>::Encode(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        out = v;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        out = static_cast<std::int64_t>(v);
    } else if constexpr (std::is_integral_v<T>) {
        out = static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        out = static_cast<double>(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out = boost::json::string(v);
    } else if constexpr (std::is_same_v<T, Raw>) {
        EncodeRaw(v, out);
    } else if constexpr (IsOptional<T>::value) {
        if (v) EncodeValue(*v, out);
        else out = nullptr;
    } else if constexpr (IsVector<T>::value) {
        auto& array = out.emplace_array();
        array.reserve(v.size());
        for (const auto& item : v) {
            boost::json::value jv;
            EncodeValue(item, jv);
            array.push_back(std::move(jv));
        }
    } else if constexpr (IsStringMap<T>::value) {
        auto& object = out.emplace_object();
        for (const auto& [key, item] : v) {
            boost::json::value jv;
            EncodeValue(item, jv);
            object.emplace(key, std::move(jv));
        }
    } else {
        static_assert(IsRecord<T>, "type has no JSON form: declare JSONFields() or specialize Codec");
        EncodeRecord(v, out);
    }
}

// ---- decoding -------------------------------------------------------------

template <class T>
Status DecodeValue(const boost::json::value& in, T& out, std::string_view path);

Status DecodeRaw(const boost::json::value& in, Raw& out);
Result<boost::json::value> ParseValue(std::string_view text);

template <class T>
Status DecodeInteger(const boost::json::value& in, T& out, std::string_view path) {
    if (in.is_int64()) {
        auto v = in.get_int64();
        if (std::in_range<T>(v)) {
            out = static_cast<T>(v);
            return {};
        }
    } else if (in.is_uint64()) {
        auto v = in.get_uint64();
        if (std::in_range<T>(v)) {
            out = static_cast<T>(v);
            return {};
        }
    } else {
        return Fail(TypeError(path, "an integer", in));
    }
    return Fail(Errorf("json: value of {} is out of range", path.empty() ? "document" : path));
}

template <class T>
Status DecodeQuoted(const boost::json::value& in, T& out, std::string_view path) {
    if (in.is_null()) return {};
    if (!in.is_string()) return Fail(TypeError(path, "a quoted value", in));
    auto inner = ParseValue(std::string_view(in.get_string()));
    if (!inner) return Fail(Errorf("json: invalid quoted value of {}", path));
    return DecodeValue(*inner, out, path);
}

// The member of object that fills a field with key: the exact key, else the
// last key equal to it without regard to case; nullptr when there is none.
const boost::json::value* FindMember(const boost::json::object& object, std::string_view key);

// "path.key", or key alone at the top of the document.
std::string MemberPath(std::string_view path, std::string_view key);

// Decodes the member of object that fills key (see FindMember) into out;
// nothing when there is none.
template <class T>
Status DecodeMember(const boost::json::object& object, std::string_view key, T& out, std::string_view path) {
    const auto* member = FindMember(object, key);
    if (member == nullptr) return {};
    return DecodeValue(*member, out, MemberPath(path, key));
}

template <class Record>
Status DecodeRecord(const boost::json::value& in, Record& out, std::string_view path) {
    if (!in.is_object()) return Fail(TypeError(path, "an object", in));
    const auto& object = in.get_object();
    Status status;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if (!status) return;
                    const auto* member = FindMember(object, field.key);
                    if (member == nullptr) return;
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
Status DecodeValue(const boost::json::value& in, T& out, std::string_view path) {
    if constexpr (HasCodec<T>) {
        if constexpr (requires { Codec<T>::Decode(in, out, path); }) return Codec<T>::Decode(in, out, path);
        else return Codec<T>::Decode(in, out);
    } else if constexpr (std::is_same_v<T, Raw>) {
        return DecodeRaw(in, out);
    } else if constexpr (IsOptional<T>::value) {
        if (in.is_null()) {
            out.reset();
            return {};
        }
        typename T::value_type inner{};
        if (out) inner = *out;
        auto status = DecodeValue(in, inner, path);
        if (status) out = std::move(inner);
        return status;
    } else {
        if (in.is_null()) return {};  // null leaves a plain field as it was
        if constexpr (std::is_same_v<T, bool>) {
            if (!in.is_bool()) return Fail(TypeError(path, "a boolean", in));
            out = in.get_bool();
            return {};
        } else if constexpr (std::is_integral_v<T>) {
            return DecodeInteger(in, out, path);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (in.is_double()) out = static_cast<T>(in.get_double());
            else if (in.is_int64()) out = static_cast<T>(in.get_int64());
            else if (in.is_uint64()) out = static_cast<T>(in.get_uint64());
            else return Fail(TypeError(path, "a number", in));
            return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!in.is_string()) return Fail(TypeError(path, "a string", in));
            out.assign(in.get_string().data(), in.get_string().size());
            return {};
        } else if constexpr (IsVector<T>::value) {
            if (!in.is_array()) return Fail(TypeError(path, "an array", in));
            T items;
            items.reserve(in.get_array().size());
            std::size_t index = 0;
            for (const auto& jv : in.get_array()) {
                typename T::value_type item{};
                auto status = DecodeValue(jv, item, std::string(path) + "[" + std::to_string(index++) + "]");
                if (!status) return status;
                items.push_back(std::move(item));
            }
            out = std::move(items);
            return {};
        } else if constexpr (IsStringMap<T>::value) {
            if (!in.is_object()) return Fail(TypeError(path, "an object", in));
            for (const auto& entry : in.get_object()) {
                typename T::mapped_type item{};
                std::string key(entry.key());
                auto status = DecodeValue(entry.value(), item, std::string(path) + "." + key);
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

template <class T>
std::string Marshal(const T& value, int indent = 0) {
    boost::json::value jv;
    EncodeValue(value, jv);
    return Serialize(jv, indent);
}

// The first JSON value of text; what follows it is not read. Text with no
// value at all gives an error of kind EndOfData.
Result<boost::json::value> ParseFirstValue(std::string_view text);

// Parses text (the whole text, or with first only its first value) into a
// value that lives only for the call of decode: it is built in one arena
// and dropped at once, which makes decoding large documents cheaper.
Status ParseInto(std::string_view text, bool first, const std::function<Status(const boost::json::value&)>& decode);

template <class T>
Status UnmarshalFirst(std::string_view text, T& out) {
    return ParseInto(text, true, [&](const boost::json::value& v) { return DecodeValue(v, out, ""); });
}

template <class T>
Status Unmarshal(std::string_view text, T& out) {
    return ParseInto(text, false, [&](const boost::json::value& v) { return DecodeValue(v, out, ""); });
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
