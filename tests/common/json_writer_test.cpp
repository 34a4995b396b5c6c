/*
 * Tests TextWriter, which turns a sequence of Writer calls into JSON text, compact with indent 0
 * or indented by the given number of blanks. Take returns the text and leaves the writer empty.
 * WroteNull tells whether the output is a top-level null that came from Null().
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace common::json {
namespace {

// A document with every kind of value, empty containers among them.
void writeDocument(Writer& out) {
    out.BeginObject();
    out.Key("list");
    out.BeginArray();
    out.Int64(-1);
    out.Uint64(18446744073709551615u);
    out.BeginObject();
    out.EndObject();
    out.BeginArray();
    out.Null();
    out.EndArray();
    out.EndArray();
    // The key holds a quote, which must come out escaped.
    out.Key("x\"y");
    out.Double(0.1);
    out.Key("empty");
    out.BeginArray();
    out.EndArray();
    out.Key("flag");
    out.Bool(false);
    out.EndObject();
}

// Empty containers stay {} or [] even when indented, while non-empty ones put each item on its own
// line. A second Take returns nothing.
TEST(TextWriter, CompactAndIndentedForms) {
    const std::pair<int, std::string> cases[] = {
        {0, R"({"list":[-1,18446744073709551615,{},[null]],"x\"y":0.1,"empty":[],"flag":false})"},
        {2,
         "{\n"
         "  \"list\": [\n"
         "    -1,\n"
         "    18446744073709551615,\n"
         "    {},\n"
         "    [\n"
         "      null\n"
         "    ]\n"
         "  ],\n"
         "  \"x\\\"y\": 0.1,\n"
         "  \"empty\": [],\n"
         "  \"flag\": false\n"
         "}"},
    };
    for (const auto& [indent, text] : cases) {
        TextWriter writer(indent);
        writeDocument(writer);
        EXPECT_EQ(writer.Take(), text) << indent;
        EXPECT_EQ(writer.Take(), "") << indent;
    }
}

TEST(TextWriter, NullIsToldApartFromNumbersWrittenAsNull) {
    // NaN and infinity are written as null because JSON has no form for them, yet they do not
    // count for WroteNull, and neither does a null inside an array.
    const std::pair<std::function<void(Writer&)>, bool> cases[] = {
        {[](Writer& out) { out.Null(); }, true},
        {[](Writer& out) { out.Double(std::numeric_limits<double>::quiet_NaN()); }, false},
        {[](Writer& out) { out.Double(-std::numeric_limits<double>::infinity()); }, false},
        {[](Writer& out) {
             out.BeginArray();
             out.Null();
             out.EndArray();
         },
         false},
    };
    for (const auto& [write, wroteNull] : cases) {
        TextWriter writer;
        write(writer);
        EXPECT_EQ(writer.WroteNull(), wroteNull);
        auto text = writer.Take();
        EXPECT_TRUE(text == "null" || text == "[null]") << text;
        // Take also clears WroteNull.
        EXPECT_FALSE(writer.WroteNull());
    }
}

}  // namespace
}  // namespace common::json
