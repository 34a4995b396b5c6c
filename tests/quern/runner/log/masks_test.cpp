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

TEST(MaskedFormatterTest, MasksTheMessageOnly) {
    auto masker = std::make_shared<ValueMasker>(false, std::vector<std::string>{"pw"});
    MaskedFormatter formatter(std::make_shared<RecordingFormatter>(), masker);
    common::log::Entry entry;
    entry.message = "login with pw";
    entry.fields = {{"arg", "pw"}};
    EXPECT_EQ(formatter.Format(entry), "login with *** arg=pw");
}

}  // namespace
}  // namespace quern::runner
