/*
 * Connects Boost.JSON to the record mapping: parsing with a depth limit, writing values through a
 * Writer, and ValueWriter, which builds a value from an encoder's calls. ValueWriter keeps a stack
 * of open arrays and objects; each scalar, and each container once closed, goes into the innermost
 * one, or becomes the root when none is open.
 */
#include "common/json_boost.h"

#include <boost/json.hpp>

namespace common::json {

Result<boost::json::value> ParseValue(std::string_view text, boost::json::storage_ptr storage) {
    boost::system::error_code ec;
    boost::json::parse_options options;
    options.max_depth = 256;
    auto value = boost::json::parse(text, ec, std::move(storage), options);
    if (ec) return Fail(Errorf("json: invalid document: {}", ec.message()));
    return value;
}

Result<boost::json::value> ParseFirstValue(std::string_view text, boost::json::storage_ptr storage) {
    // Leading blanks are skipped first, so whitespace-only text counts as no value and gives
    // EndOfData rather than a parse error.
    auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return Fail(Error::EndOfData());
    boost::json::parse_options options;
    options.max_depth = 256;
    boost::json::stream_parser parser({}, options);
    // The parsed value's memory comes from storage, as with ParseValue.
    parser.reset(std::move(storage));
    boost::system::error_code ec;
    // write_some stops after the first complete value, leaving the rest unread; when the text ends
    // inside the value, finish reports it as incomplete.
    parser.write_some(text.data() + start, text.size() - start, ec);
    if (!ec && !parser.done()) parser.finish(ec);
    if (ec) return Fail(Errorf("json: invalid document: {}", ec.message()));
    return parser.release();
}

std::string Serialize(const boost::json::value& v, int indent) {
    TextWriter writer(indent);
    WriteValue(writer, v);
    return writer.Take();
}

void WriteValue(Writer& out, const boost::json::value& v) {
    switch (v.kind()) {
    case boost::json::kind::null: out.Null(); break;
    case boost::json::kind::bool_: out.Bool(v.get_bool()); break;
    case boost::json::kind::int64: out.Int64(v.get_int64()); break;
    case boost::json::kind::uint64: out.Uint64(v.get_uint64()); break;
    case boost::json::kind::double_: out.Double(v.get_double()); break;
    case boost::json::kind::string: out.String(v.get_string()); break;
    case boost::json::kind::array:
        out.BeginArray();
        for (const auto& item : v.get_array()) WriteValue(out, item);
        out.EndArray();
        break;
    case boost::json::kind::object: WriteValue(out, v.get_object()); break;
    }
}

void WriteValue(Writer& out, const boost::json::object& object) {
    out.BeginObject();
    for (const auto& entry : object) {
        out.Key(entry.key());
        WriteValue(out, entry.value());
    }
    out.EndObject();
}

void ValueWriter::put(boost::json::value v) {
    if (open_.empty()) {
        root_ = std::move(v);
        return;
    }
    auto& container = open_.back().Container;
    // An object's emplace does not replace an existing key, so a repeated key keeps its first
    // value.
    if (container.is_array()) container.get_array().push_back(std::move(v));
    else container.get_object().emplace(key_, std::move(v));
}

void ValueWriter::end() {
    // The closed container is popped before put, so that it goes into the container around it
    // under the key it had when begun.
    Open done = std::move(open_.back());
    open_.pop_back();
    key_ = std::move(done.Key);
    put(std::move(done.Container));
}

void ValueWriter::Null() { put(nullptr); }
void ValueWriter::Bool(bool value) { put(value); }
void ValueWriter::Int64(std::int64_t value) { put(value); }
void ValueWriter::Uint64(std::uint64_t value) { put(value); }
void ValueWriter::Double(double value) { put(value); }
void ValueWriter::String(std::string_view value) { put(boost::json::string(value)); }
// The pending key moves into the new entry, since keys written inside the container overwrite
// key_.
void ValueWriter::BeginArray() { open_.push_back({boost::json::array(), std::move(key_)}); }
void ValueWriter::EndArray() { end(); }
void ValueWriter::BeginObject() { open_.push_back({boost::json::object(), std::move(key_)}); }
void ValueWriter::Key(std::string_view key) { key_.assign(key); }
void ValueWriter::EndObject() { end(); }

boost::json::value ValueWriter::Take() {
    // Clearing the stack drops any container never closed; only the root is returned.
    open_.clear();
    key_.clear();
    return std::exchange(root_, nullptr);
}

}  // namespace common::json
