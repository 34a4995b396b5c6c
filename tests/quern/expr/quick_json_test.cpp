/*
 * Checks that ReadCommonJSON gives the same value as the full path (common::json::ParseValue, then
 * FromJSON) for every text it accepts. It also checks that ParseJSONValue matches that path on
 * every text, value or error. Values are compared through dump, which renders each detail a reader
 * decides, so any divergence shows up as a string difference. A table of chosen texts fixes which
 * ones the quick reader takes. A randomized test of generated and corrupted documents checks
 * agreement and that the reader takes a share that is neither tiny nor nearly all.
 */
#include "quern/expr/quick_json.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/json_boost.h"
#include "quern/expr/json_value.h"

namespace quern::expr {
namespace {

// Everything of a value that a reader decides: kinds, the bits of numbers,
// the bytes of texts, keys in order, and the kind of object made.
std::string dump(const Value& value) {
    switch (value.Kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Boolean: return value.AsBool() ? "true" : "false";
    // Numbers are rendered by their 64-bit pattern, so -0 and 0, or two neighbouring doubles, give
    // different strings.
    case ValueKind::Number: return "n" + std::to_string(std::bit_cast<std::uint64_t>(value.AsNumber()));
    // The byte length comes before the text, so embedded NUL bytes and any trailing content are
    // part of the comparison.
    case ValueKind::String: return "s" + std::to_string(value.AsString().size()) + ":" + std::string(value.AsString());
    case ValueKind::Object: {
        // Objects built as CaseInsensitiveObject open with "{", and any other object class opens
        // with "{?". This catches a reader that builds the wrong class.
        std::string out = dynamic_cast<const CaseInsensitiveObject*>(&value.AsObject()) != nullptr ? "{" : "{?";
        for (const auto& [key, item] : value.AsObject().GetEnumerator()) {
            out += std::to_string(key.size()) + ":" + key + "=" + dump(item) + ",";
        }
        return out + "}";
    }
    case ValueKind::Array: {
        std::string out = "[";
        for (const auto& item : value.AsArray().GetEnumerator()) out += dump(item) + ",";
        return out + "]";
    }
    }
    return "?";
}

// What the full parser makes of text: the value, or the error.
std::string fullParser(std::string_view text) {
    // The reference path. Its error message is kept so that ParseJSONValue's errors are compared
    // word for word.
    auto json = common::json::ParseValue(text);
    return json ? dump(FromJSON(*json)) : "error: " + json.error().Message();
}

// Where the reader takes a text, it must read what the full parser reads.
// Returns whether it took it.
bool expectAgrees(std::string_view text) {
    // When the quick reader declines a text, nothing is compared for it; only the fact that it
    // declined is returned.
    auto quick = ReadCommonJSON(text);
    if (quick) {
        EXPECT_EQ(dump(*quick), fullParser(text)) << text;
    }
    // ParseJSONValue is checked on every text, taken or not.
    auto parsed = ParseJSONValue(text);
    EXPECT_EQ(parsed ? dump(*parsed) : "error: " + parsed.error().Message(), fullParser(text)) << text;
    return quick.has_value();
}

TEST(QuickJSONTest, ReadsTheCommonFormsAsTheFullParserDoes) {
    struct Case {
        std::string text;
        bool taken;
    };
    const Case cases[] = {
        {R"(["a","b"])", true},
        {R"( { "a" : [ 1 , -2 , 0.5 ] , "b" : { } , "c" : [ ] } )", true},
        {"\t\r\n[true,false,null]\n", true},
        {R"({"a":1,"b":2,"a":3})", true},  // the last value, in the first place
        {R"({"A":1,"a":2})", true},
        {R"("")", true},
        {R"("exactly twenty-three b")", true},
        {R"("twenty-four bytes long!!")", true},
        {R"("q\"b\\s\/\b\f\n\r\t")", true},
        {R"("\u0041\u00e9\u20AC\u0000\uffff")", true},
        {R"({"k\nk":"v\u00e9"})", true},
        {"0", true},
        {"-0", true},
        {"-0.0", true},
        {"0.1", true},
        {"123456789012345678", true},
        {"-123456789012345678", true},
        {"1234567890123456789", false},
        {"0.30000000000000004", false},
        {"123456789.012345", true},
        {"1234567890.123456", false},
        {"9007199254740993", true},
        {"2.5e3", false},
        {"1E2", false},
        {R"("\ud83d\ude00")", false},
        {"\"\xC3\xA9\"", false},
        {std::string("\"a\0b\"", 5), false},
        {"", false},
        {" ", false},
        {"[1,]", false},
        {R"({"a":1,})", false},
        {"[1 2]", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"-", false},
        {"+1", false},
        {"tru", false},
        {"nul", false},
        {"[1]x", false},
        {"[1] [2]", false},
        {R"({"a" 1})", false},
        {R"({a:1})", false},
        {R"("unterminated)", false},
        {R"("bad \x escape")", false},
        {R"("\u12G4")", false},
        {R"("\udc00")", false},
        {"NaN", false},
        {"// comment\n1", false},
        {std::string(64, '[') + std::string(64, ']'), true},
        {std::string(65, '[') + std::string(65, ']'), false},
        {std::string(300, '[') + std::string(300, ']'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(expectAgrees(c.text), c.taken) << c.text;
}

// Random documents: nested objects and arrays of scalars that the reader
// takes or leaves, blanks between tokens, and in every other one a piece
// pasted at a random place (often making it invalid).
TEST(QuickJSONTest, AgreesWithTheFullParserOnRandomDocuments) {
    // The scalars mix forms the reader takes with forms it declines (exponents, surrogate pairs,
    // raw UTF-8, a 19-digit integer), so generated documents exercise both outcomes.
    static const char* const scalars[] = {
        "1",
        "-1",
        "0",
        "-0",
        "0.25",
        "-3.5",
        "12345.678",
        "1e3",
        "-2.5E-3",
        "true",
        "false",
        "null",
        "\"\"",
        "\"a\"",
        "\"A\"",
        "\"\\n\\t\"",
        "\"\\u00e9\"",
        "\"\\ud83d\\ude00\"",
        "\"\xC3\xA9\"",
        "9007199254740993",
        "0.1234567890123456",
        "\"a b c d e f g h i j k l\"",
        "123456789012345678",
        "1234567890123456789",
    };
    static const char* const keys[] = {"\"a\"", "\"A\"", "\"key\"", "\"\"", "\"k\\\"q\"", "\"\\u0041\""};
    static const char* const pastes[] = {",",  ":", "{", "}",  "[",  "]",    "\"",
                                         "\\", "x", " ", "01", "1.", "\x01", "\xFF"};
    // A fixed seed gives the same sequence of documents on every run, so a failure reproduces.
    std::mt19937 random(20261217);
    auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
    // A quarter of the time this returns one of four whitespace characters; otherwise it returns
    // nothing.
    auto blank = [&] { return random() % 4 == 0 ? std::string(" \n\t\r").substr(random() % 4, 1) : ""; };
    std::function<std::string(int)> document = [&](int depth) -> std::string {
        // Shape 0 makes an object, 1 an array and 2 a scalar. Past depth 4 only scalars appear, so
        // containers nest at most five deep.
        const auto shape = depth > 4 ? 2 : random() % 3;
        if (shape == 2) return pick(scalars);
        std::string out = shape == 0 ? "{" : "[";
        // Each container gets 0 to 4 members, with a comma after every member but the last.
        // Documents are therefore valid before any paste.
        for (auto n = random() % 5; n > 0; --n) {
            out += blank();
            if (shape == 0) out += std::string(pick(keys)) + blank() + ":" + blank();
            out += document(depth + 1) + blank() + (n > 1 ? "," : "");
        }
        return out + (shape == 0 ? "}" : "]");
    };
    int taken = 0;
    int tried = 0;
    // The loop stops at the first failure so one disagreement does not repeat through thousands of
    // iterations.
    for (; tried < 50000 && !::testing::Test::HasFailure(); ++tried) {
        std::string text = blank() + document(0) + blank();
        // Odd iterations insert one piece at any position, from before the first byte to after the
        // last.
        if (tried % 2 == 1) text.insert(random() % (text.size() + 1), pick(pastes));
        if (expectAgrees(text)) ++taken;
    }
    // The reader takes a good share, and leaves the rest.
    EXPECT_GT(taken, tried / 8);
    EXPECT_LT(taken, tried * 3 / 4);
}

}  // namespace
}  // namespace quern::expr
