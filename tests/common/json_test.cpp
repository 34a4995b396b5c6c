/*
 * Tests the field-list JSON codec. A type lists its keys, members and flags in JSONFields, Marshal
 * writes them in that order, and Unmarshal reads them back. kOmitEmpty leaves out a false or empty
 * value, and kQuoted writes a number as a string. The tests also cover indented output,
 * replacement of invalid UTF-8, the rules for keys, nulls and types when decoding, refusal of deep
 * nesting, and WriteJSON and ReadJSON on files.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace common::json {
namespace {

struct Inner {
    std::string Name;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"name", &Inner::Name}); }
    bool operator==(const Inner&) const = default;
};

struct Sample {
    std::int64_t ID = 0;
    double Ratio = 0;
    std::uint32_t Small = 0;
    std::string Text;
    bool Flag = false;
    std::optional<std::string> Maybe;
    std::vector<Inner> Items;
    std::map<std::string, int> Counts;
    std::int64_t Quoted = 0;
    std::string Skipped;
    // Raw holds JSON text that is written as it stands, and null when empty.
    Raw Any;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"id", &Sample::ID}, Field{"ratio", &Sample::Ratio}, Field{"small", &Sample::Small},
                               Field{"text", &Sample::Text}, Field{"flag", &Sample::Flag, kOmitEmpty},
                               Field{"maybe", &Sample::Maybe}, Field{"items", &Sample::Items},
                               Field{"counts", &Sample::Counts}, Field{"quoted", &Sample::Quoted, kQuoted},
                               Field{"skipped", &Sample::Skipped, kOmitEmpty}, Field{"any", &Sample::Any});
    }
    bool operator==(const Sample&) const = default;
};

TEST(JSONTest, RoundTripsEveryFieldKindInDeclaredOrder) {
    Sample sample;
    // -(2^53 + 1) cannot be held exactly in a double, so the expected text shows that int64 values
    // are written without passing through double.
    sample.ID = -9007199254740993;
    sample.Ratio = 0.1;
    sample.Small = 7;
    sample.Text = "quote \" backslash \\ tab \t nl \n bell \x07 é";
    sample.Flag = true;
    sample.Maybe = "here";
    sample.Items = {{"a"}, {"b"}};
    sample.Counts = {{"z", 1}, {"a", 2}};
    sample.Quoted = 42;
    sample.Any.text = R"({"k":[1,true,null]})";

    auto text = Marshal(sample);
    // counts is a std::map, so its keys come out sorted with a before z. Flag is true, so
    // kOmitEmpty keeps it.
    EXPECT_EQ(text, R"({"id":-9007199254740993,"ratio":0.1,"small":7,)"
                    R"("text":"quote \" backslash \\ tab \t nl \n bell \u0007 é","flag":true,"maybe":"here",)"
                    R"("items":[{"name":"a"},{"name":"b"}],"counts":{"a":2,"z":1},"quoted":"42",)"
                    R"("any":{"k":[1,true,null]}})");
    Sample back;
    ASSERT_TRUE(Unmarshal(text, back));
    EXPECT_EQ(back, sample);
}

// With a default Sample, flag and skipped are empty and marked kOmitEmpty, so they are left out.
// The empty optional and the empty Raw are null, empty containers are written as [] and {} on one
// line, and quoted 0 is written as "0".
TEST(JSONTest, IndentsByTheGivenBlanksAndWritesEmptyContainersShort) {
    Sample sample;
    auto text = Marshal(sample, 4);
    EXPECT_EQ(text,
              "{\n    \"id\": 0,\n    \"ratio\": 0,\n    \"small\": 0,\n    \"text\": \"\",\n"
              "    \"maybe\": null,\n    \"items\": [],\n    \"counts\": {},\n    \"quoted\": \"0\",\n"
              "    \"any\": null\n}");
}

TEST(JSONTest, InvalidUTF8IsReplacedNotPassedOn) {
    // A byte that cannot start a character and a sequence cut short each become the same
    // three-byte replacement sequence, and the valid sequence after them is kept as it is.
    Inner inner{std::string("a\xff"
                            "b\xc3") +
                "\xe2\x82\xac"};
    EXPECT_EQ(Marshal(inner),
              "{\"name\":\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xe2\x82\xac\"}");
}

TEST(JSONTest, DecodingIsLenientAboutKeysAndNullsStrictAboutTypes) {
    Sample sample;
    sample.Text = "kept";
    // Keys match fields regardless of case, and unknown keys are skipped. A null leaves a plain
    // field as it was, so Text stays "kept", and empties an optional. A kQuoted field reads its
    // number from a string.
    ASSERT_TRUE(Unmarshal(R"({"ID": 5, "TEXT": null, "Maybe": null, "extra": {"x": 1}, "Quoted": "17"})", sample));
    EXPECT_EQ(sample.ID, 5);
    EXPECT_EQ(sample.Text, "kept");
    EXPECT_FALSE(sample.Maybe);
    EXPECT_EQ(sample.Quoted, 17);

    // Each of these must fail: a fraction or a string for an integer, values outside uint32, a
    // number for a bool, a wrong type inside a nested record or map, a quoted field given a bare
    // number or a non-number string, and broken or empty text.
    const char* bad[] = {
        R"({"id": 1.5})",
        R"({"id": "5"})",
        R"({"small": -1})",
        R"({"small": 4294967296})",
        R"({"flag": 1})",
        R"({"items": [{"name": 3}]})",
        R"({"counts": {"a": "b"}})",
        R"({"quoted": 17})",
        R"({"quoted": "x"})",
        R"({"text": [}")",
        "",
        "[1,",
    };
    for (const char* text : bad) {
        Sample s;
        EXPECT_FALSE(Unmarshal(text, s)) << text;
    }
}

TEST(JSONTest, DeepNestingIsRefusedNotACrash) {
    // Unmarshal must return a failure for 100000 open brackets rather than crash.
    std::string deep(100000, '[');
    Raw raw;
    auto status = Unmarshal(deep, raw);
    EXPECT_FALSE(status);
}

TEST(JSONFileTest, WriteThenReadAndMissingFileKind) {
    skerrow::testing::TempDir dir;
    Inner inner{"x"};
    ASSERT_TRUE(WriteJSON(dir.File("a.json"), inner));
    // WriteJSON indents by four blanks and adds no trailing newline.
    EXPECT_EQ(dir.Read("a.json"), "{\n    \"name\": \"x\"\n}");
    Inner back;
    ASSERT_TRUE(ReadJSON(dir.File("a.json"), back));
    EXPECT_EQ(back, inner);

    auto missing = ReadJSON(dir.File("none.json"), back);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(ErrorKind::NotExist));
    // The message has the form "open <path>: no such file or directory".
    EXPECT_EQ(missing.error().Message(), "open " + dir.File("none.json") + ": no such file or directory");
}

}  // namespace
}  // namespace common::json
