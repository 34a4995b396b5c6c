#include "common/json.h"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "common/strings.h"
#include "common/utf8.h"

namespace common::json {

std::string_view KindName(const boost::json::value& v) {
    switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    }
    return "value";
}

Error TypeError(std::string_view path, std::string_view expected, const boost::json::value& got) {
    if (path.empty()) return Errorf("json: expected {} for the document, got {}", expected, KindName(got));
    return Errorf("json: expected {} for {}, got {}", expected, path, KindName(got));
}

const boost::json::value* FindMember(const boost::json::object& object, std::string_view key) {
    if (const auto* exact = object.if_contains(key)) return exact;
    const boost::json::value* found = nullptr;
    for (const auto& entry : object) {
        if (EqualFold(entry.key(), key)) found = &entry.value();
    }
    return found;
}

std::string MemberPath(std::string_view path, std::string_view key) {
    if (path.empty()) return std::string(key);
    std::string joined;
    joined.reserve(path.size() + 1 + key.size());
    joined.append(path).append(".").append(key);
    return joined;
}

namespace {

Result<boost::json::value> parseValue(std::string_view text, boost::json::storage_ptr storage) {
    boost::system::error_code ec;
    boost::json::parse_options options;
    options.max_depth = 256;
    auto value = boost::json::parse(text, ec, std::move(storage), options);
    if (ec) return Fail(Errorf("json: invalid document: {}", ec.message()));
    return value;
}

Result<boost::json::value> parseFirstValue(std::string_view text, boost::json::storage_ptr storage) {
    auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return Fail(Error::EndOfData());
    boost::json::parse_options options;
    options.max_depth = 256;
    boost::json::stream_parser parser({}, options);
    parser.reset(std::move(storage));
    boost::system::error_code ec;
    parser.write_some(text.data() + start, text.size() - start, ec);
    if (!ec && !parser.done()) parser.finish(ec);
    if (ec) return Fail(Errorf("json: invalid document: {}", ec.message()));
    return parser.release();
}

}  // namespace

Result<boost::json::value> ParseValue(std::string_view text) { return parseValue(text, {}); }

Result<boost::json::value> ParseFirstValue(std::string_view text) { return parseFirstValue(text, {}); }

Status ParseInto(std::string_view text, bool first, const std::function<Status(const boost::json::value&)>& decode) {
    boost::json::monotonic_resource arena;
    auto parsed = first ? parseFirstValue(text, &arena) : parseValue(text, &arena);
    if (!parsed) return Fail(parsed.error());
    return decode(*parsed);
}

void EncodeRaw(const Raw& raw, boost::json::value& out) {
    if (raw.text.empty()) {
        out = nullptr;
        return;
    }
    auto parsed = ParseValue(raw.text);
    out = parsed ? std::move(*parsed) : boost::json::value(nullptr);
}

Status DecodeRaw(const boost::json::value& in, Raw& out) {
    out.text = in.is_null() ? std::string() : Serialize(in);
    return {};
}

namespace {

// Appends s as a JSON string; bytes that are not UTF-8 become U+FFFD.
void appendString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) out += fmt::format("\\u{:04x}", c);
                else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        auto rune = DecodeUtf8(s, i);
        if (rune.code >= kInvalidUtf8) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(s.substr(i, rune.length));
        i += rune.length;
    }
    out += '"';
}

void appendNumber(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    fmt::format_to(std::back_inserter(out), "{}", d);
}

void write(std::string& out, const boost::json::value& v, int indent, int depth) {
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: appendNumber(out, v.get_double()); break;
    case boost::json::kind::string: appendString(out, v.get_string()); break;
    case boost::json::kind::array: {
        const auto& array = v.get_array();
        out += '[';
        bool first = true;
        for (const auto& item : array) {
            if (!first) out += ',';
            first = false;
            if (indent > 0) newline(depth + 1);
            write(out, item, indent, depth + 1);
        }
        if (indent > 0 && !array.empty()) newline(depth);
        out += ']';
        break;
    }
    case boost::json::kind::object: {
        const auto& object = v.get_object();
        out += '{';
        bool first = true;
        for (const auto& entry : object) {
            if (!first) out += ',';
            first = false;
            if (indent > 0) newline(depth + 1);
            appendString(out, entry.key());
            out += indent > 0 ? ": " : ":";
            write(out, entry.value(), indent, depth + 1);
        }
        if (indent > 0 && !object.empty()) newline(depth);
        out += '}';
        break;
    }
    }
}

}  // namespace

std::string Serialize(const boost::json::value& v, int indent) {
    std::string out;
    write(out, v, indent, 0);
    return out;
}

}  // namespace common::json
