#include "quern/runner/log/masks.h"

#include <thread>

#include <gtest/gtest.h>

namespace quern::runner {
namespace {

TEST(ValueMaskerTest, HidesSecretsAndAddedMasks) {
    const struct {
        bool insecure;
        std::vector<std::string> secrets;
        std::vector<std::string> masks;
        std::string message;
        std::string want;
    } cases[] = {
        {false, {"s3cret"}, {"added"}, "s3cret and added", "*** and ***"},
        {true, {"s3cret"}, {"added"}, "s3cret and added", "s3cret and added"},
        {false, {""}, {""}, "nothing hidden", "nothing hidden"},
        // A secret of several lines, printed one line per entry.
        {false, {"-----BEGIN-----\r\nbody\n\n-----END-----"}, {}, "body", "***"},
        {false, {"line1\nline2"}, {}, "line1\nline2 and line2", "*** and ***"},
        // A mask that overlaps a secret leaves nothing of either.
        {false, {"token-abc"}, {"abc-def"}, "token-abc-def", "***"},
    };
    for (const auto& c : cases) {
        ValueMasker masker(c.insecure, c.secrets);
        auto masks = std::make_shared<MaskList>();
        for (const auto& mask : c.masks) masks->Append(mask);
        masker.Watch(masks);
        EXPECT_EQ(masker.MaskText(c.message), c.want) << c.message;
    }
}

// A secret printed encoded is hidden: as a JSON string, URL-encoded and in
// base64 at each of the three alignments it can have in a longer text; only
// the base64 characters that bytes around the secret share stay.
TEST(ValueMaskerTest, HidesEncodedForms) {
    const struct {
        std::string name;
        std::string secret;
        std::string message;
        std::string want;
    } cases[] = {
        {"json", R"(pa"ss w/rd+%)", R"({"password":"pa\"ss w/rd+%"})", R"({"password":"***"})"},
        {"query", R"(pa"ss w/rd+%)", "?p=pa%22ss+w%2Frd%2B%25&x", "?p=***&x"},
        {"percent", R"(pa"ss w/rd+%)", "/pa%22ss%20w%2Frd%2B%25/", "/***/"},
        // base64 of "hunter2-deploy-key!" after no, one and two other bytes.
        {"base64 aligned", "hunter2-deploy-key", "aHVudGVyMi1kZXBsb3kta2V5IQ==", "***IQ=="},
        {"base64 after one byte", "hunter2-deploy-key", "eGh1bnRlcjItZGVwbG95LWtleSE=", "eGh1***eSE="},
        {"base64 after two bytes", "hunter2-deploy-key", "eHlodW50ZXIyLWRlcGxveS1rZXkh", "eHlo***ZXkh"},
        {"base64 alone, padded", "hunter2-key", "aHVudGVyMi1rZXk=", "***"},
        // Too short for its base64 to be told from ordinary text.
        {"short", "pw1", "cHcx", "cHcx"},
    };
    for (const auto& c : cases) {
        ValueMasker masker(false, {c.secret});
        EXPECT_EQ(masker.MaskText(c.message), c.want) << c.name;
    }
}

TEST(ValueMaskerTest, SeesMasksAddedAfterItWasBuilt) {
    ValueMasker masker(false, {"one"});
    auto masks = std::make_shared<MaskList>();
    masker.Watch(masks);
    EXPECT_EQ(masker.MaskText("one two"), "*** two");
    masks->Append("two");
    EXPECT_EQ(masker.MaskText("one two"), "*** ***");
    masker.Watch(masks);  // watched once
    auto composite = std::make_shared<MaskList>();
    masker.Watch(composite);
    composite->Append("three");
    EXPECT_EQ(masker.MaskText("one two three"), "*** *** ***");
}

TEST(ValueMaskerTest, MasksWhileAnotherTaskAppends) {
    ValueMasker masker(false, {});
    auto masks = std::make_shared<MaskList>();
    masker.Watch(masks);
    std::jthread appender([&] {
        for (int i = 0; i < 200; ++i) masks->Append("mask" + std::to_string(i) + "!");
    });
    for (int i = 0; i < 200; ++i) (void)masker.MaskText("mask7! mask150!");
    appender.join();
    EXPECT_EQ(masker.MaskText("mask7! mask150! mask199!"), "*** *** ***");
}

class RecordingFormatter : public common::log::Formatter {
public:
    std::string Format(const common::log::Entry& entry) override {
        std::string line = entry.message;
        for (const auto& field : entry.fields) line += " " + field.key + "=" + field.value.String();
        return line;
    }
};

// What a formatter prints of the fields is masked too: texts, list items and
// map values; other values are left alone.
TEST(MaskedFormatterTest, MasksTheMessageAndEveryField) {
    auto masker = std::make_shared<ValueMasker>(false, std::vector<std::string>{"pw"});
    MaskedFormatter formatter(std::make_shared<RecordingFormatter>(), masker);
    common::log::Entry entry;
    entry.message = "login with pw";
    entry.fields = {{"arg", "pw"},
                    {"stepID", common::log::FieldValue::List{"a", "pw-step"}},
                    {"matrix", common::log::FieldValue::Map{{"pw", "pw"}}},
                    {"count", 3}};
    EXPECT_EQ(formatter.Format(entry), "login with *** arg=*** stepID=[a ***-step] matrix=map[pw:***] count=3");
    entry.message = "nothing";
    entry.fields = {{"arg", "open"}};
    EXPECT_EQ(formatter.Format(entry), "nothing arg=open");
}

// A batch of a step's output is masked line by line, as its lines were
// when each was logged alone: a secret of several lines leaves each line
// hidden, and the batch keeps its number of lines.
TEST(MaskedFormatterTest, MasksABatchOfOutputLineByLine) {
    auto masker = std::make_shared<ValueMasker>(false, std::vector<std::string>{"line1\nline2", "pw"});
    MaskedFormatter formatter(std::make_shared<RecordingFormatter>(), masker);
    common::log::Entry entry;
    entry.fields = {{"raw_output", true}};
    const struct {
        std::string message;
        std::string want;
    } cases[] = {
        {"line1\nline2\n", "***\n***\n"},
        {"open\npw here\nopen too", "open\n*** here\nopen too"},
        {"nothing\nhidden\n", "nothing\nhidden\n"},
    };
    for (const auto& c : cases) {
        entry.message = c.message;
        EXPECT_EQ(formatter.Format(entry), c.want + " raw_output=true") << c.message;
    }
}

}  // namespace
}  // namespace quern::runner
