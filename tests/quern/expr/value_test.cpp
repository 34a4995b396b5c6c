#include "quern/expr/value.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "eval_support.h"

namespace quern::expr {
namespace {

using testing::EvalShow;
using testing::ExpectEvalCases;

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

TEST(ValueTest, ConvertToNumber) {
    const struct {
        Value value;
        double want;
    } cases[] = {
        {Value(), 0},          {true, 1},    {false, 0},    {2.5, 2.5},     {"", 0},
        {"0x10", 16},          {"0o17", 15}, {"1e3", 1000}, {"-1.5", -1.5}, {"Infinity", INFINITY},
        {"0x80000000", NAN},   {" 1", NAN},  {"1 ", NAN},   {"abc", NAN},   {Value(Object{}), NAN},
        {Value(Array{}), NAN},
    };
    for (const auto& c : cases) {
        auto got = c.value.ConvertToNumber();
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got)) << testing::Show(c.value);
        } else {
            EXPECT_EQ(got, c.want) << testing::Show(c.value);
        }
    }
}

TEST(ValueTest, ConvertToString) {
    const struct {
        Value value;
        std::string_view want;
    } cases[] = {
        {Value(), ""},
        {true, "true"},
        {1, "1"},
        {1e15, "1e+15"},
        {-0.0, "-0"},
        {NAN, "NaN"},
        {"text", "text"},
        {Value(Array{}), "[]"},
        {Value(Object{}), "map[]"},
        {Value(Object{{"b", Array{1, "x y", Value(), Object{{"c", 1e21}}}}, {"a", true}, {"n", 0.00001}}),
         "map[a:true b:[1 x y null map[c:1e+21]] n:1e-05]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.ConvertToString(), c.want);
}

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
