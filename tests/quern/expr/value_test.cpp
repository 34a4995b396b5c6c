/*
 * Checks the evaluator's Value type: the kind each constructor gives, conversion to number and
 * string, and truthiness seen through evaluated expressions. It also checks storage of texts on
 * both sides of the inline size, and the key order and lookup rules of Object,
 * CaseInsensitiveObject and CaseSensitiveObject. Some cases call Value methods directly. Others go
 * through ExpectEvalCases, which evaluates expression text and compares the result with a shown
 * form such as "Boolean true". A last test checks that ToRaw turns wrapper arrays and
 * case-sensitive objects into plain values.
 */
#include "quern/expr/value.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "eval_support.h"
#include "quern/expr/unicode_case.h"

namespace quern::expr {
namespace {

using testing::EvalShow;
using testing::ExpectEvalCases;

// Integers and floats of every width become double numbers; for example, 1 shifted left 63 as
// uint64 gives 0x1p63 exactly. An empty ObjectPtr gives null rather than an object.
TEST(ValueTest, CanonicalKinds) {
    EXPECT_EQ(Value().Kind(), ValueKind::Null);
    EXPECT_EQ(Value(nullptr).Kind(), ValueKind::Null);
    EXPECT_EQ(Value(false).Kind(), ValueKind::Boolean);
    EXPECT_EQ(Value(std::uint8_t{7}).AsNumber(), 7);
    EXPECT_EQ(Value(std::int64_t{-3}).AsNumber(), -3);
    EXPECT_EQ(Value(std::uint64_t{1} << 63).AsNumber(), 0x1p63);
    EXPECT_EQ(Value(1.5f).AsNumber(), 1.5);
    EXPECT_EQ(Value("x").Kind(), ValueKind::String);
    EXPECT_EQ(Value(Object{{"a", 1}}).Kind(), ValueKind::Object);
    EXPECT_EQ(Value(Array{1, "x"}).Kind(), ValueKind::Array);
    EXPECT_EQ(Value(ObjectPtr()).Kind(), ValueKind::Null);
    EXPECT_TRUE(Value(true).IsPrimitive());
    EXPECT_FALSE(Value(Array{}).IsPrimitive());
}

// Falsy per these cases: null, false, 0, -0, NaN and the empty string. Every non-empty string is
// truthy, even '0' and 'false'. So are nonzero numbers, including -Infinity, and every object or
// array, even an empty one.
TEST(ValueTest, Truthiness) {
    ExpectEvalCases({
        {"!null", "Boolean true"},
        {"!false", "Boolean true"},
        {"!0", "Boolean true"},
        {"!-0", "Boolean true"},
        {"!NaN", "Boolean true"},
        {"!''", "Boolean true"},
        {"!'0'", "Boolean false"},
        {"!'false'", "Boolean false"},
        {"!0.5", "Boolean false"},
        {"!-Infinity", "Boolean false"},
        {"!fromJson('{}')", "Boolean false"},
        {"!fromJson('[]')", "Boolean false"},
    });
}

// Strings may have surrounding whitespace, hex, octal or binary prefixes, exponents and Infinity,
// and empty or blank text converts to 0. A sign before a prefix (-0x1), an unknown word and any
// object or array convert to NaN. 0x80000000 gives 2147483648, positive beyond the 32-bit signed
// range.
TEST(ValueTest, ConvertToNumber) {
    const struct {
        Value value;
        double want;
    } cases[] = {
        {Value(), 0},
        {true, 1},
        {false, 0},
        {2.5, 2.5},
        {"", 0},
        {" \t\n", 0},
        {" 1 ", 1},
        {"0x10", 16},
        {"0o17", 15},
        {"0b11", 3},
        {"1e3", 1000},
        {"-1.5", -1.5},
        {"Infinity", INFINITY},
        {"-Infinity", -INFINITY},
        {"0x80000000", 2147483648.0},
        {"-0x1", NAN},
        {"abc", NAN},
        {"inf", NAN},
        {Value(Object{}), NAN},
        {Value(Array{}), NAN},
    };
    for (const auto& c : cases) {
        auto got = c.value.ConvertToNumber();
        // NaN never equals itself, so an expected NaN is checked with isnan.
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got)) << testing::Show(c.value);
        } else {
            EXPECT_EQ(got, c.want) << testing::Show(c.value);
        }
    }
}

// 0.1 + 0.2 prints as 0.3, so numbers are not printed to full precision. -0 prints as 0, 1e15 has
// no exponent, and arrays and objects print only their kind name.
TEST(ValueTest, ConvertToString) {
    const struct {
        Value value;
        std::string_view want;
    } cases[] = {
        {Value(), ""},
        {true, "true"},
        {1, "1"},
        {1e15, "1000000000000000"},
        {0.1 + 0.2, "0.3"},
        {-0.0, "0"},
        {NAN, "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
        {"text", "text"},
        {Value(Array{1}), "Array"},
        {Value(Object{{"a", 1}}), "Object"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.ConvertToString(), c.want);
}

// Texts up to kInlineTextSize bytes live in the value, longer ones apart:
// on both sides of the limit a text survives copies, moves and assignments
// between the two forms, and compares and formats the same.
TEST(ValueTest, TextsOnEitherSideOfTheInlineSize) {
    const std::size_t limit = Value::kInlineTextSize;
    // The sizes are empty, one byte, just under, at and just over the inline limit, and one well
    // past it.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, limit - 1, limit, limit + 1, std::size_t{200}}) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
        // A text that stopped at a NUL would come out shorter and fail the comparison.
        if (!text.empty()) text[0] = '\0';  // a NUL byte is a byte like the others
        Value value(text);
        EXPECT_EQ(value.Kind(), ValueKind::String);
        EXPECT_EQ(value.AsString(), text) << size;

        Value copy = value;
        Value moved = std::move(copy);
        EXPECT_TRUE(copy.IsNull());  // NOLINT(bugprone-use-after-move): moved from is null
        EXPECT_EQ(moved.AsString(), text);
        // The value starts with a long text, so the next assignment replaces separate storage with
        // whatever form moved holds.
        Value assigned("a long text that is kept apart from the value");
        assigned = moved;
        EXPECT_EQ(assigned.AsString(), text);
        assigned = Value("short");
        EXPECT_EQ(assigned.AsString(), "short");
        assigned = std::move(moved);
        EXPECT_EQ(assigned.AsString(), text);
        // Assignment to itself through a reference must leave the text intact.
        auto& self = assigned;
        assigned = self;
        EXPECT_EQ(assigned.AsString(), text);

        // WithText lets the callback fill size bytes. The result must equal a Value built from the
        // same string, both by bytes and by AbstractEqual.
        auto written = Value::WithText(size, [&](char* out) { text.copy(out, size); });
        EXPECT_EQ(written.AsString(), text);
        EXPECT_TRUE(written.AbstractEqual(value));
        EXPECT_EQ(Value(Array{value}).AsArray().GetEnumerator()[0].AsString(), text);
    }
    // Through evaluation: format joins 11+12 = 23 bytes and 12+12 = 24 bytes, and == ignores case
    // on strings of those lengths.
    ExpectEvalCases({
        {"format('{0}{1}', 'abcdefghijk', 'lmnopqrstuvw')", R"(String "abcdefghijklmnopqrstuvw")"},
        {"format('{0}{1}', 'abcdefghijkl', 'mnopqrstuvwx')", R"(String "abcdefghijklmnopqrstuvwx")"},
        {"'abcdefghijklmnopqrstuvw' == 'ABCDEFGHIJKLMNOPQRSTUVW'", "Boolean true"},
        {"'abcdefghijklmnopqrstuvwx' == 'ABCDEFGHIJKLMNOPQRSTUVWX'", "Boolean true"},
    });
}

// Insertion order is kept. A key repeated in the initializer keeps its first place but takes the
// later value (b=3). operator[] adds new keys at the end, insert_or_assign updates a key in place,
// and emplace returns false without changing an existing key.
TEST(ValueTest, ObjectsKeepTheOrderOfTheirKeys) {
    Object entries{{"b", 1}, {"a", 2}, {"b", 3}};
    entries["c"] = 4;
    entries.insert_or_assign("a", 5);
    EXPECT_FALSE(entries.emplace("c", 6));
    EXPECT_TRUE(entries.emplace("d", 7));
    std::string seen;
    for (const auto& [key, value] : entries) seen += key + "=" + value.ConvertToString() + " ";
    EXPECT_EQ(seen, "b=3 a=5 c=4 d=7 ");
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries.contains("d"));
    EXPECT_FALSE(entries.contains("B"));  // exact keys
    EXPECT_EQ(testing::Show(Value(entries)), R"(Object {"b":3,"a":5,"c":4,"d":7})");
}

// CaseInsensitiveObject prefers an exact key and otherwise finds a key that folds alike, non-ASCII
// letters included. CaseSensitiveObject finds exact keys only.
TEST(ValueTest, ObjectsLookUpKeys) {
    Object entries{{"Path", "/bin"}, {"a", 1}, {"A", 2}, {"\xC3\x84pfel", 3}};
    CaseInsensitiveObject insensitive(entries);
    CaseSensitiveObject sensitive(entries);
    const struct {
        std::string_view key;
        std::optional<double> insensitive, sensitive;  // the value found, nothing when missing
    } cases[] = {
        {"a", 1, 1},
        {"A", 2, 2},  // an exact match wins
        {"\xC3\xA4PFEL", 3, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    auto number = [](const Value* v) { return v == nullptr ? std::nullopt : std::optional<double>(v->AsNumber()); };
    for (const auto& c : cases) {
        EXPECT_EQ(number(insensitive.Get(c.key)), c.insensitive) << c.key;
        EXPECT_EQ(number(sensitive.Get(c.key)), c.sensitive) << c.key;
    }
    EXPECT_EQ(insensitive.Get("PATH")->AsString(), "/bin");
    EXPECT_EQ(sensitive.Get("PATH"), nullptr);
}

// Among keys that fold alike, the first inserted wins unless another matches exactly. Bytes that
// are not valid UTF-8 match only themselves, even inside an object of over 300 keys.
TEST(ValueTest, ObjectsLookUpKeysAmongMany) {
    Object entries;
    for (int i = 0; i < 300; ++i) entries.emplace("key" + std::to_string(i), i);
    entries.emplace("Name", 1000);
    entries.emplace("NAME", 1001);
    entries.emplace("\xFFx", 2000);
    entries.emplace("task", 3000);
    CaseInsensitiveObject object(entries);
    const struct {
        std::string_view key;
        std::optional<double> want;
    } cases[] = {
        {"name", 1000},             // the first key that folds alike
        {"nAmE", 1000},             // the same
        {"NAME", 1001},             // an exact match wins over an earlier one
        {"Name", 1000},             // exact
        {"KEY42", 42},              // among many
        {"TAS\xE2\x84\xAA", 3000},  // Kelvin sign
        {"\xFFX", 2000},            // bad bytes match themselves
        {"\xFEx", std::nullopt},    // and only themselves
        {"key300", std::nullopt},   // missing
        {"", std::nullopt},         // missing
    };
    for (const auto& c : cases) {
        const auto* found = object.Get(c.key);
        EXPECT_EQ(found == nullptr ? std::nullopt : std::optional<double>(found->AsNumber()), c.want) << c.key;
        // GetHashed, given the key's FoldHash, must return the same pointer as Get, found or not.
        EXPECT_EQ(object.GetHashed(c.key, FoldHash(c.key)), found) << c.key;
    }
    EXPECT_EQ(CaseInsensitiveObject(Object{}).Get("x"), nullptr);
}

// ToRaw copies through wrapper classes. The FilteredArray becomes a plain array, and the
// case-sensitive object becomes one whose lookups ignore case. Key spelling and values are kept.
TEST(ValueTest, ToRawMakesPlainData) {
    auto filtered = Value(ArrayPtr(std::make_shared<FilteredArray>(Array{1})));
    auto sensitive = Value(ObjectPtr(std::make_shared<CaseSensitiveObject>(Object{{"PATH", filtered}})));
    auto raw = ToRaw(sensitive);
    ASSERT_EQ(raw.Kind(), ValueKind::Object);
    const auto* path = raw.AsObject().Get("path");  // now case-insensitive
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(dynamic_cast<const FilteredArray*>(&path->AsArray()), nullptr);
    EXPECT_EQ(testing::Show(raw), R"(Object {"PATH":[1]})");
}

}  // namespace
}  // namespace quern::expr
