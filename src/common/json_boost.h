// Boost.JSON values next to the record mapping, for the few places that work
// with parsed values themselves (documents of no fixed shape, answers built
// by hand). Everything else reads and writes records through common/json.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "common/error.h"
#include "common/json.h"

namespace common::json {

// The whole text as one value, its memory from storage; nesting deeper than
// 256 levels is refused.
Result<boost::json::value> ParseValue(std::string_view text, boost::json::storage_ptr storage = {});
// The first JSON value of text; what follows it is not read. Text with no
// value at all gives an error of kind EndOfData.
Result<boost::json::value> ParseFirstValue(std::string_view text, boost::json::storage_ptr storage = {});

// Writes v as JSON text (see TextWriter); indent > 0 puts every member on a
// line of its own, indented by that many blanks per level.
std::string Serialize(const boost::json::value& v, int indent = 0);

// The node that views v; it lives no longer than v.
Node NodeOf(const boost::json::value& v);
// The value a node views; the default node views a null of its own.
const boost::json::value& ValueOf(const Node& node);

// Writes v, or object, to out as it is.
void WriteValue(Writer& out, const boost::json::value& v);
void WriteValue(Writer& out, const boost::json::object& object);

// Builds a value from what is written. As when members are added to an
// object one by one, a repeated key keeps its first value.
class ValueWriter final : public Writer {
public:
    void Null() override;
    void Bool(bool value) override;
    void Int64(std::int64_t value) override;
    void Uint64(std::uint64_t value) override;
    void Double(double value) override;
    void String(std::string_view value) override;
    void BeginArray() override;
    void EndArray() override;
    void BeginObject() override;
    void Key(std::string_view key) override;
    void EndObject() override;

    // The value written; the writer is left empty.
    boost::json::value Take();

private:
    struct Open {
        boost::json::value Container;  // the array or object being filled
        std::string Key;               // its key in the object around it
    };

    // Puts v where the next value goes.
    void put(boost::json::value v);
    void end();

    std::vector<Open> open_;
    std::string key_;
    boost::json::value root_;
};

// The record mapping to and from values instead of text.
template <class T>
void EncodeValue(const T& v, boost::json::value& out) {
    ValueWriter writer;
    EncodeValue(v, static_cast<Writer&>(writer));
    out = writer.Take();
}

template <class T>
Status DecodeValue(const boost::json::value& in, T& out, std::string_view path) {
    return DecodeValue(NodeOf(in), out, path);
}

}  // namespace common::json
