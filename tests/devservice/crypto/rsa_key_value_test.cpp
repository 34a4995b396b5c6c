/*
 * Checks ParseRSAKeyValue, which reads a runner's public key from RSAKeyValue XML into its Modulus
 * and Exponent strings. The accepted form is exactly the one keyValue builds, with the Base64
 * values kept as written. Every near variant in the second test must fail with an error that
 * starts with "invalid RSAKeyValue".
 */
#include "devservice/crypto/rsa_key_value.h"

#include <gtest/gtest.h>

namespace skerrow::devservice {
namespace {

constexpr std::string_view kModulus = "3q2+7w==";
constexpr std::string_view kExponent = "AQAB";

std::string keyValue(std::string_view modulus, std::string_view exponent) {
    return fmt::format("<RSAKeyValue><Modulus>{}</Modulus><Exponent>{}</Exponent></RSAKeyValue>", modulus, exponent);
}

TEST(RSAKeyValueTest, ReadsTheRunnersForm) {
    const auto key = ParseRSAKeyValue(keyValue(kModulus, kExponent));
    ASSERT_TRUE(key.has_value()) << key.error().Message();
    EXPECT_EQ(key->Modulus, kModulus);
    EXPECT_EQ(key->Exponent, kExponent);
}

TEST(RSAKeyValueTest, RefusesEveryOtherShape) {
    const std::string good = keyValue(kModulus, kExponent);
    // The list covers a prolog, surrounding whitespace, a trailing or second element, an
    // attribute, and whitespace between elements. It also covers swapped, missing or repeated
    // children, lowercase tags, a comment, empty values, an entity, CDATA, and a line break inside
    // a value. It ends with wrong Base64 padding, a URL-safe character, tag injection through the
    // exponent, and a modulus of kMaxRSAKeyValueSize characters, which with the tags makes the
    // document longer than that size.
    const std::vector<std::string> hostile{
        "",
        "<?xml version=\"1.0\"?>" + good,
        " " + good,
        good + "\n",
        good + "<RSAKeyValue/>",
        "<RSAKeyValue a=\"1\"><Modulus>3q2+7w==</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>",
        "<RSAKeyValue> <Modulus>3q2+7w==</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>",
        "<RSAKeyValue><Exponent>AQAB</Exponent><Modulus>3q2+7w==</Modulus></RSAKeyValue>",
        "<RSAKeyValue><Modulus>3q2+7w==</Modulus></RSAKeyValue>",
        "<RSAKeyValue><Modulus>3q2+7w==</Modulus><Modulus>3q2+7w==</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>",
        "<rsakeyvalue><modulus>3q2+7w==</modulus><exponent>AQAB</exponent></rsakeyvalue>",
        "<!-- c -->" + good,
        keyValue("", kExponent),
        keyValue(kModulus, ""),
        keyValue("&amp;", kExponent),
        keyValue("<![CDATA[3q2+7w==]]>", kExponent),
        keyValue("3q2+\n7w==", kExponent),
        keyValue("3q2+7w=", kExponent),
        keyValue("3q2-7w==", kExponent),
        keyValue(kModulus, "AQAB</Exponent><Exponent>AQAB"),
        keyValue(std::string(kMaxRSAKeyValueSize, 'A'), kExponent),
    };
    for (const auto& xml : hostile) {
        const auto key = ParseRSAKeyValue(xml);
        ASSERT_FALSE(key.has_value()) << xml;
        // Every refusal is checked for the same prefix, whatever its cause.
        EXPECT_TRUE(key.error().Message().starts_with("invalid RSAKeyValue")) << key.error().Message();
    }
}

}  // namespace
}  // namespace skerrow::devservice
