/*
 * Checks how PipelineContextData reads its compact JSON form and how ToRawObject turns the result
 * into plain RawValue trees. In that form an object carries a kind code "t", and the code decides
 * which payload field is read. The tables pin down several rules: the empty value used when a
 * payload is missing, last-wins duplicate dictionary keys, and error messages that give the JSON
 * path of a mistyped field. They also cover a nesting limit of kMaxValueDepth and check that
 * Marshal output decodes back to an equal value.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/json_boost.h"
#include "protocol/pipeline_context_data.h"

namespace skerrow::protocol {
namespace {

// Decodes text that the caller expects to be valid. On failure it reports the input and the error,
// and still returns the default-constructed value, so the caller's comparison fails as well.
PipelineContextData decode(std::string_view json) {
    PipelineContextData data;
    auto status = common::json::Unmarshal(json, data);
    EXPECT_TRUE(status) << json << ": " << status.error().Message();
    return data;
}

TEST(PipelineContextData, DecodesAndConvertsToPlainValues) {
    struct Case {
        std::string json;
        RawValue want;
    };
    // Bare JSON scalars map straight across, while {}, an unknown "t" and a missing "t" all give
    // null. Key names match in any letter case ("T", "S"). A kind with no payload gives its empty
    // value: "", an empty list, an empty map, false or 0.0. In the dictionary row the later "a"
    // replaces the earlier one, so "a" ends as 2.0, and an entry with no "v" maps to null.
    const Case cases[] = {
        {"true", true},
        {"null", nullptr},
        {"{}", nullptr},
        {"4", 4.0},
        {"-0.5", -0.5},
        {R"("text")", "text"},
        {R"({"t":0,"s":"x"})", "x"},
        {R"({"T":0,"S":"case"})", "case"},
        {R"({"t":0})", ""},
        {R"({"t":1})", RawValue::List{}},
        {R"({"t":1,"a":["a",2,false,null,{"t":3,"b":true}]})", RawValue::List{"a", 2.0, false, nullptr, true}},
        {R"({"t":2})", RawValue::StringMap{}},
        {R"({"t":2,"d":[{"k":"a","v":1},{"k":"b","v":{"t":2,"d":[{"k":"c","v":"d"}]}},{"k":"a","v":2}]})",
         RawValue::StringMap{{"a", 2.0}, {"b", RawValue::StringMap{{"c", "d"}}}}},
        {R"({"t":2,"d":[{"k":"no value"}]})", RawValue::StringMap{{"no value", nullptr}}},
        {R"({"t":3})", false},
        {R"({"t":4,"n":12.25})", 12.25},
        {R"({"t":4})", 0.0},
        {R"({"t":9,"s":"unknown type"})", nullptr},
        {R"({"s":"no type"})", nullptr},
    };
    for (const auto& c : cases) {
        // Values are compared as RawValue; String() is printed only to make a failing case
        // readable.
        auto raw = decode(c.json).ToRawObject();
        EXPECT_EQ(raw, c.want) << c.json << " gave " << raw.String();
    }
}

TEST(PipelineContextData, WrongTypesNameTheField) {
    // Each message names the path built from field names and array indices; for example, d[0].k is
    // the "k" of the first dictionary entry. The top-level value is called "the document".
    const std::pair<std::string, std::string> cases[] = {
        {"[1]", "json: expected a context value for the document, got array"},
        {R"({"t":"0"})", "json: expected an integer for t, got string"},
        {R"({"t":1,"a":[{"b":"x"}]})", "json: expected a boolean for a[0].b, got string"},
        {R"({"t":1,"a":{}})", "json: expected an array for a, got object"},
        {R"({"t":2,"d":[{"k":1}]})", "json: expected a string for d[0].k, got number"},
        {R"({"t":2,"d":[[]]})", "json: expected an object for d[0], got array"},
        {R"({"t":2,"d":[{"k":"x","v":[]}]})", "json: expected a context value for d[0].v, got array"},
        {R"({"t":4,"n":"1"})", "json: expected a number for n, got string"},
    };
    for (const auto& [json, message] : cases) {
        PipelineContextData data;
        auto status = common::json::Unmarshal(json, data);
        ASSERT_FALSE(status) << json;
        EXPECT_EQ(status.error().Message(), message) << json;
    }
}

TEST(PipelineContextData, DeepNestingIsRefused) {
    // nested builds a chain of list values, each the only element of its parent's "a" array.
    auto nested = [](int depth) {
        boost::json::value root = boost::json::object{{"t", 1}, {"a", boost::json::array()}};
        boost::json::value* at = &root;
        // The loop starts at 1 because root is already one level, so nested(3) gives list > list >
        // list.
        for (int i = 1; i < depth; ++i) {
            auto& array = at->as_object()["a"].as_array();
            array.push_back(boost::json::object{{"t", 1}, {"a", boost::json::array()}});
            at = &array.back();
        }
        return root;
    };
    PipelineContextData data;
    // A boost::json tree is passed straight to DecodeValue, so this tests the decoder's own depth
    // check rather than a limit in a text parser. Exactly kMaxValueDepth levels pass; one more is
    // refused.
    EXPECT_TRUE(common::json::DecodeValue(nested(kMaxValueDepth), data, ""));
    auto status = common::json::DecodeValue(nested(kMaxValueDepth + 1), data, "contextData.x");
    ASSERT_FALSE(status);
    // The check needs only the depth text somewhere in the message, whatever path prefix was
    // passed in.
    EXPECT_TRUE(status.error().Contains("nested deeper than 256 levels")) << status.error().Message();
}

TEST(PipelineContextData, EncodingRoundTrips) {
    // The rows cover a nested dictionary, an object with no kind, null and bare scalars.
    for (const char* json : {R"({"t":2,"d":[{"k":"a","v":{"t":1,"a":[1]}},{"k":"b","v":{"t":1,"a":["x",true,null]}}]})",
                             R"({"s":"no type"})", "null", R"("bare")", "7"}) {
        auto data = decode(json);
        auto text = common::json::Marshal(data);
        // Decoded values are compared, not text, so the rule is only that Marshal output reads
        // back to an equal value.
        EXPECT_EQ(decode(text), data) << json << " -> " << text;
    }
}

}  // namespace
}  // namespace skerrow::protocol
