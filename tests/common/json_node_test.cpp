/*
 * Tests Node, the read-only view of parsed JSON that ParseInto hands to a callback. The tests
 * cover key lookup with and without case, how numbers are classified, iteration of items and
 * members in document order, and the default node, which stands alone as a null.
 */
#include "common/json_node.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace common::json {
namespace {

// Runs check on the node of text, which must parse.
template <class Check>
void withNode(std::string_view text, Check check) {
    // The checks run inside the callback, and returning an empty Status reports success, so the
    // assert fails only when the text does not parse.
    auto status = ParseInto(text, false, [&](const Node& node) {
        check(node);
        return Status();
    });
    ASSERT_TRUE(status) << text << ": " << status.error().Message();
}

// Among keys that differ only in case, Find takes the exact key if present and otherwise the last
// match, while FindExact accepts only the exact key. Both find nothing for a missing key or for an
// array or string. Text gives a found value's JSON text.
TEST(JSONNode, FindPrefersTheExactKeyElseTheLastMatchWithoutCase) {
    struct Case {
        std::string document;
        std::string key;
        std::optional<std::string> found;  // Find
        std::optional<std::string> exact;  // FindExact
    };
    const Case cases[] = {
        {R"({"Name":1,"name":2,"NAME":3})", "name", "2", "2"},
        {R"({"Name":1,"NAME":3})", "name", "3", std::nullopt},
        {R"({"nAmE":{"x":[]}})", "NAME", R"({"x":[]})", std::nullopt},
        {R"({"a":1})", "b", std::nullopt, std::nullopt},
        {R"(["name"])", "name", std::nullopt, std::nullopt},
        {R"("name")", "name", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        withNode(c.document, [&](const Node& node) {
            auto found = node.Find(c.key);
            EXPECT_EQ(found ? std::optional(found->Text()) : std::nullopt, c.found) << c.document;
            auto exact = node.FindExact(c.key);
            EXPECT_EQ(exact ? std::optional(exact->Text()) : std::nullopt, c.exact) << c.document;
        });
    }
}

// Integers within int64 are Int64, larger ones up to the uint64 maximum are Uint64, and beyond
// that, or with a fraction or exponent, they are Double. 2^63 is one past the int64 maximum and
// 2^64 one past the uint64 maximum.
TEST(JSONNode, NumbersAreIntegersWhenTheyFitElseDoubles) {
    struct Case {
        std::string text;
        ValueKind kind;
        double asDouble;
    };
    const Case cases[] = {
        {"-9223372036854775808", ValueKind::Int64, -9223372036854775808.0},
        {"9223372036854775808", ValueKind::Uint64, 9223372036854775808.0},
        {"18446744073709551616", ValueKind::Double, 18446744073709551616.0},
        {"1.0", ValueKind::Double, 1.0},
        {"1e2", ValueKind::Double, 100.0},
    };
    for (const auto& c : cases) {
        withNode(c.text, [&](const Node& node) {
            EXPECT_EQ(node.Kind(), c.kind) << c.text;
            EXPECT_TRUE(node.IsNumber()) << c.text;
            EXPECT_EQ(node.ToDouble(), c.asDouble) << c.text;
        });
    }
}

TEST(JSONNode, ItemsAndMembersInDocumentOrder) {
    withNode(R"({"list":[true,null,"x"],"z":1,"a":{}})", [](const Node& node) {
        std::vector<std::string> keys;
        for (const auto& member : node.Members()) keys.emplace_back(member.Key);
        // Members come in the order of the document, not sorted, so "z" comes before "a".
        EXPECT_EQ(keys, (std::vector<std::string>{"list", "z", "a"}));

        // The range of a node found on the fly outlives the optional it came in.
        std::vector<ValueKind> kinds;
        for (const auto& item : node.Find("list")->Items()) kinds.push_back(item.Kind());
        EXPECT_EQ(kinds, (std::vector<ValueKind>{ValueKind::Bool, ValueKind::Null, ValueKind::String}));

        // Size counts an object's members, and a number has size 0 and no items, so the loop body
        // below must never run.
        EXPECT_EQ(node.Size(), 3u);
        EXPECT_EQ(node.Find("z")->Size(), 0u);
        EXPECT_EQ(node.Find("list")->Item(2).AsString(), "x");
        for (const auto& item : node.Find("z")->Items()) ADD_FAILURE() << "a number has no items: " << item.Text();
    });
}

// A default Node needs no parse: it reads as null, its text is "null", Find finds nothing, and its
// size is 0.
TEST(JSONNode, TheDefaultNodeIsANullOfItsOwn) {
    Node node;
    EXPECT_TRUE(node.IsNull());
    EXPECT_EQ(node.Text(), "null");
    EXPECT_FALSE(node.Find("x"));
    EXPECT_EQ(node.Size(), 0u);
}

}  // namespace
}  // namespace common::json
