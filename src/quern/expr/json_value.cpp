/*
 * Converts between expression values and JSON text. Writer walks a Value recursively into a
 * string, compact or indented. It fails once the text passes the size limit, or on a non-finite
 * number it may not write. ToJSONText runs the Writer from depth 0. ParseJSONValue tries
 * ReadCommonJSON first and falls back to the full boost::json parser; FromJSON turns that document
 * into a Value before the parse memory is released.
 */
#include "quern/expr/json_value.h"

#include <cmath>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "common/json_boost.h"
#include "common/utf8.h"
#include "quern/expr/number.h"
#include "quern/expr/quick_json.h"

namespace quern::expr {

using common::DecodeUtf8;
using common::kInvalidUtf8;

namespace {

class Writer {
public:
    explicit Writer(const JSONWriteOptions& options) : options_(options) {}

    // depth is the nesting of value and sets the indentation only. A nested value's error is
    // returned upward, which stops the whole walk.
    common::Status Write(const Value& value, int depth) {
        switch (value.Kind()) {
        case ValueKind::Null: out_ += "null"; break;
        case ValueKind::Boolean: out_ += value.AsBool() ? "true" : "false"; break;
        case ValueKind::Number:
            if (auto status = writeNumber(value.AsNumber()); !status) return status;
            break;
        case ValueKind::String: writeString(value.AsString()); break;
        // Indented, {"a": 1} is written as "{", a newline, two spaces, "\"a\": 1", a newline and
        // "}". An empty object stays "{}", because newlines are written only around entries.
        case ValueKind::Object: {
            const auto& entries = value.AsObject().GetEnumerator();
            out_ += '{';
            bool first = true;
            for (const auto& [key, item] : entries) {
                separate(first, depth + 1);
                writeString(key);
                out_ += options_.Indent > 0 ? ": " : ":";
                if (auto status = Write(item, depth + 1); !status) return status;
            }
            if (!entries.empty()) newline(depth);
            out_ += '}';
            break;
        }
        case ValueKind::Array: {
            const auto& elements = value.AsArray().GetEnumerator();
            out_ += '[';
            bool first = true;
            for (const auto& item : elements) {
                separate(first, depth + 1);
                if (auto status = Write(item, depth + 1); !status) return status;
            }
            if (!elements.empty()) newline(depth);
            out_ += ']';
            break;
        }
        }
        // The limit is checked after each complete value, nested ones included, so the text may
        // pass MaxSize by up to one value before the walk stops.
        if (out_.size() > options_.MaxSize) {
            return common::Fail(common::Errorf("JSON text exceeds the limit of {} bytes", options_.MaxSize));
        }
        return {};
    }

    std::string Take() { return std::move(out_); }

private:
    void newline(int depth) {
        // Indent 0 writes compact text: no newlines and no space after colons.
        if (options_.Indent == 0) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(options_.Indent) * static_cast<std::size_t>(depth), ' ');
    }

    // Every entry but the first is preceded by a comma, and each entry starts on its own line at
    // depth.
    void separate(bool& first, int depth) {
        if (!first) out_ += ',';
        first = false;
        newline(depth);
    }

    common::Status writeNumber(double number) {
        // Finite numbers are written in their shortest form. NaN and infinities become quoted text
        // when NonFiniteAsText allows it, and an error otherwise.
        if (std::isfinite(number)) {
            out_ += FormatShortestNumber(number);
        } else if (options_.NonFiniteAsText) {
            out_ += '"' + FormatShortestNumber(number) + '"';
        } else {
            return common::Fail(common::Errorf("json: unsupported value: {}", FormatShortestNumber(number)));
        }
        return {};
    }

    void writeString(std::string_view text) {
        out_ += '"';
        for (std::size_t i = 0; i < text.size();) {
            // Each step decodes one UTF-8 sequence and advances i by its length, so a multi-byte
            // character is copied whole.
            auto rune = DecodeUtf8(text, i);
            switch (rune.code) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (rune.code < 0x20) fmt::format_to(std::back_inserter(out_), "\\u{:04x}", rune.code);
                else if (rune.code >= kInvalidUtf8) out_ += "\\ufffd";
                else out_.append(text.substr(i, rune.length));
            }
            i += rune.length;
        }
        out_ += '"';
    }

    // options_ is a reference, so the options must outlive the Writer.
    const JSONWriteOptions& options_;
    std::string out_;
};

}  // namespace

Value FromJSON(const boost::json::value& json) {
    switch (json.kind()) {
    case boost::json::kind::null: return Value();
    case boost::json::kind::bool_: return json.get_bool();
    // The integer kinds and doubles all become number values. Strings, arrays and objects are
    // converted recursively.
    case boost::json::kind::int64: return json.get_int64();
    case boost::json::kind::uint64: return json.get_uint64();
    case boost::json::kind::double_: return json.get_double();
    case boost::json::kind::string: return std::string_view(json.get_string());
    case boost::json::kind::array: {
        Array elements;
        elements.reserve(json.get_array().size());
        for (const auto& item : json.get_array()) elements.push_back(FromJSON(item));
        return elements;
    }
    case boost::json::kind::object: {
        Object entries;
        for (const auto& entry : json.get_object()) {
            // insert_or_assign keeps the last value if a key repeats.
            entries.insert_or_assign(std::string(entry.key()), FromJSON(entry.value()));
        }
        return entries;
    }
    }
    // This is reached only for a kind outside those above, and gives null.
    return Value();
}

common::Result<Value> ParseJSONValue(std::string_view text) {
    // The common documents are read directly; the full parser takes the
    // rest and words every error.
    if (auto value = ReadCommonJSON(text)) return std::move(*value);
    // The parsed document lives only until it is converted: small documents
    // are parsed without asking for memory.
    unsigned char buffer[2048];
    // The monotonic resource takes memory from the 2048-byte stack buffer first. The document must
    // be converted before this function returns, because the buffer ends with it.
    boost::json::monotonic_resource resource(buffer, sizeof buffer);
    auto json = common::json::ParseValue(text, &resource);
    if (!json) return common::Fail(json.error());
    return FromJSON(*json);
}

common::Result<std::string> ToJSONText(const Value& value, const JSONWriteOptions& options) {
    Writer writer(options);
    // A Writer error passes through unchanged; on success, the written text is moved out.
    if (auto status = writer.Write(value, 0); !status) return common::Fail(status.error());
    return writer.Take();
}

}  // namespace quern::expr
