/*
 * Tests the bridge between the field-list JSON codec and boost::json values. EncodeValue builds a
 * value from a record, and DecodeValue fills a record back and names the path of any mismatch.
 * ValueWriter builds a value through writer calls, and NodeOf and ValueOf move between a value and
 * a node view of that same value.
 */
#include "common/json_boost.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace common::json {
namespace {

// Count is left out when it has no value because of kOmitEmpty, and Extra holds raw JSON text that
// is put in as JSON values rather than as a string.
struct Entry {
    std::string Name;
    double Weight = 0;
    std::optional<std::uint64_t> Count;
    Raw Extra;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"name", &Entry::Name}, Field{"weight", &Entry::Weight},
                               Field{"count", &Entry::Count, kOmitEmpty}, Field{"extra", &Entry::Extra});
    }
    bool operator==(const Entry&) const = default;
};

TEST(JSONBoost, RecordsToValuesAndBack) {
    std::map<std::string, Entry> entries{
        {"b", {"first", 1.0, 18446744073709551615u, {R"({"k":[1,2.5]})"}}},
        {"a", {"second", 0.5, std::nullopt, {}}},
    };
    boost::json::value value;
    EncodeValue(entries, value);
    ASSERT_TRUE(value.is_object());
    // The count is the largest uint64 and must stay a uint64 rather than become a double. The raw
    // extra text is parsed into values, so its 2.5 is a double.
    const auto& first = value.at("b").as_object();
    EXPECT_TRUE(first.at("weight").is_double());
    EXPECT_TRUE(first.at("count").is_uint64());
    EXPECT_TRUE(first.at("extra").at("k").as_array()[1].is_double());
    EXPECT_FALSE(value.at("a").as_object().contains("count"));
    // Serializing the value with indent 4 gives the same text as Marshal, so both paths agree on
    // key order and number form.
    EXPECT_EQ(Serialize(value, 4), Marshal(entries, 4));

    std::map<std::string, Entry> back;
    ASSERT_TRUE(DecodeValue(value, back, ""));
    EXPECT_EQ(back, entries);

    value.at("a").as_object()["weight"] = "heavy";
    // The third argument names the root in error paths, and map keys and field names follow it
    // after dots, as in entries.a.weight.
    auto status = DecodeValue(value, back, "entries");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "json: expected a number for entries.a.weight, got string");
}

// The second "k" is dropped, so the array written first stays, and keys after the repeat are still
// added.
TEST(JSONBoost, ARepeatedKeyKeepsItsFirstValue) {
    ValueWriter writer;
    writer.BeginObject();
    writer.Key("k");
    writer.BeginArray();
    writer.Bool(true);
    writer.EndArray();
    writer.Key("k");
    writer.String("second");
    writer.Key("other");
    writer.Null();
    writer.EndObject();
    EXPECT_EQ(Serialize(writer.Take()), R"({"k":[true],"other":null})");
}

TEST(JSONBoost, NodesViewValuesInPlace) {
    auto value = ParseValue(R"({"a":[1,"two"]})");
    ASSERT_TRUE(value);
    auto node = NodeOf(*value);
    EXPECT_EQ(&ValueOf(node), &*value);
    // Find matches "A" to the key "a" regardless of case. Equal addresses show that a node refers
    // into the parsed value rather than into a copy.
    EXPECT_EQ(&ValueOf(node.Find("A")->Item(1)), &value->at("a").as_array()[1]);
    EXPECT_TRUE(ValueOf(Node()).is_null());
}

}  // namespace
}  // namespace common::json
