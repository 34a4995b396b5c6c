#include "common/base64.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// RFC 4648, section 10, and a few bytes that differ between the alphabets.
TEST(Base64Test, RoundTripsRFC4648Vectors) {
    const struct {
        std::string_view bytes, standard, url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/", "-_-_"},
        {std::string_view("\0\x01\xFE", 3), "AAH+", "AAH-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.standard);
        EXPECT_EQ(Base64URLEncode(c.bytes), c.url);
        EXPECT_EQ(Base64Decode(c.standard), c.bytes) << c.standard;
        EXPECT_EQ(Base64URLDecode(c.url), c.bytes) << c.url;
    }
}

TEST(Base64Test, SkipsLineEnds) {
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmE=\n"), "fooba");
    EXPECT_EQ(Base64Decode("Zm9vYg=\n="), "foob");
    EXPECT_EQ(Base64URLDecode("Zm9v\nYmE"), "fooba");
}

TEST(Base64Test, RejectsMalformedInputAtTheOffendingByte) {
    const struct {
        bool url;
        std::string_view text;
        size_t offset;
    } cases[] = {
        {false, "Zm9v!mFy", 4},  // not in the alphabet
        {false, "Zm9-", 3},      // URL alphabet in standard text
        {false, "Zm9", 0},       // missing padding
        {false, "Zm9vY", 4},     // one character left over
        {false, "Zg=", 3},       // padding cut short
        {false, "Zg=x", 3},      // padding broken by data
        {false, "Z===", 1},      // padding after a single character
        {false, "Zm8==", 4},     // one "=" too many
        {false, "Zm9v====", 4},  // padding where no quantum is open
        {false, "Zm8=Zm8=", 4},  // data after the padding
        {true, "Zm8=", 3},       // the URL form has no padding
        {true, "Zm9+", 3},       // standard alphabet in URL text
        {true, "Zm9vY", 4},      // one character left over
    };
    for (const auto& c : cases) {
        const auto decoded = c.url ? Base64URLDecode(c.text) : Base64Decode(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().Message(), "illegal base64 data at input byte " + std::to_string(c.offset)) << c.text;
    }
}

}  // namespace
}  // namespace common
