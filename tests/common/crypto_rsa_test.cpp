/*
 * These tests check RsaPrivateKey generation, PKCS#1 DER marshal and parse, and its failure paths,
 * with one 2048-bit key shared by the suite. encodePKCS8 uses the OpenSSL encoder to produce the
 * same key in the PKCS#8 wrapping, so the parser can be shown to refuse it.
 */
#include "common/crypto_rsa.h"

#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace common {
namespace {

// The key as a PKCS#8 PrivateKeyInfo, the structure that must not pass for PKCS#1.
std::string encodePKCS8(const RsaPrivateKey& key) {
    // The encoder writes DER in the PrivateKeyInfo structure. A null encoder or a failed encode
    // gives an empty string, which the caller asserts against.
    OSSL_ENCODER_CTX* encoder = OSSL_ENCODER_CTX_new_for_pkey(key.Get(), EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo",
                                                              nullptr);
    unsigned char* data = nullptr;
    size_t length = 0;
    const bool encoded = encoder != nullptr && OSSL_ENCODER_to_data(encoder, &data, &length) == 1;
    OSSL_ENCODER_CTX_free(encoder);
    std::string der = encoded ? std::string(reinterpret_cast<char*>(data), length) : "";
    OPENSSL_free(data);
    return der;
}

class RsaPrivateKeyTest : public ::testing::Test {
protected:
    // One generated key for the suite: generation takes a while.
    static void SetUpTestSuite() {
        auto generated = RsaPrivateKey::Generate(2048);
        ASSERT_TRUE(generated.has_value()) << generated.error().Message();
        key_ = *generated;
    }
    // This key is filled once by SetUpTestSuite and read by every test in the fixture.
    static inline RsaPrivateKey key_;
};

TEST_F(RsaPrivateKeyTest, GeneratedKeyHasTheServicesPublicNumbers) {
    ASSERT_TRUE(key_.Valid());
    // The public exponent is 65537, as three big-endian bytes.
    EXPECT_EQ(key_.PublicExponentBytes(), std::string("\x01\x00\x01", 3));
    const std::string modulus = key_.ModulusBytes();
    // 256 bytes is 2048 bits, and the set top bit at 661 shows the modulus uses all of them.
    ASSERT_EQ(modulus.size(), 256u);
    EXPECT_NE(static_cast<unsigned char>(modulus[0]) & 0x80, 0);  // a full 2048 bits, no leading zero
}

TEST_F(RsaPrivateKeyTest, PKCS1RoundTrip) {
    const auto der = key_.MarshalPKCS1DER();
    ASSERT_TRUE(der.has_value()) << der.error().Message();
    // SEQUENCE, then INTEGER version 0: the PKCS#1 structure, not PKCS#8.
    ASSERT_GT(der->size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>((*der)[0]), 0x30);
    // Byte 0 is SEQUENCE (0x30), and bytes 1 to 3 hold a long-form length (0x82 plus two bytes for
    // a body of 256 to 65535 bytes). That puts INTEGER 0 (02 01 00) at offset 4.
    EXPECT_EQ(der->substr(4, 3), std::string("\x02\x01\x00", 3));

    const auto parsed = RsaPrivateKey::ParsePKCS1DER(*der);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    EXPECT_EQ(parsed->ModulusBytes(), key_.ModulusBytes());
    EXPECT_EQ(parsed->PublicExponentBytes(), key_.PublicExponentBytes());
    // Marshalling the parsed key must give back the exact same bytes.
    EXPECT_EQ(parsed->MarshalPKCS1DER().value_or(""), *der);
}

TEST_F(RsaPrivateKeyTest, RejectsWhatIsNotOneConsistentPKCS1Key) {
    const std::string der = *key_.MarshalPKCS1DER();
    std::string inconsistent = der;
    // Flipping one bit inside the modulus leaves a well-formed structure whose numbers no longer
    // agree, so only a consistency check catches it.
    inconsistent[20] = static_cast<char>(inconsistent[20] ^ 0x01);  // a bit of the modulus
    const std::string pkcs8 = encodePKCS8(key_);
    ASSERT_FALSE(pkcs8.empty());
    const struct {
        std::string name, input;
    } cases[] = {
        {"empty", ""},
        {"garbage", "this is not a key at all"},
        {"truncated", der.substr(0, der.size() / 2)},
        {"trailing data", der + "x"},
        {"PKCS#8", pkcs8},
        {"inconsistent", inconsistent},
    };
    for (const auto& c : cases) {
        const auto parsed = RsaPrivateKey::ParsePKCS1DER(c.input);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        // Every rejection, whatever its cause, mentions "PKCS#1 RSA private key" in its message.
        EXPECT_TRUE(parsed.error().Contains("PKCS#1 RSA private key")) << c.name << ": " << parsed.error().Message();
    }
}

TEST(RsaPrivateKeyEmptyTest, EmptyKeyFailsCleanly) {
    const RsaPrivateKey empty;
    EXPECT_FALSE(empty.Valid());
    EXPECT_FALSE(empty.MarshalPKCS1DER().has_value());
    EXPECT_TRUE(empty.ModulusBytes().empty());
    // A default-constructed key holds nothing: it is invalid, cannot be marshalled and has no
    // modulus. A zero bit size fails to generate.
    EXPECT_FALSE(RsaPrivateKey::Generate(0).has_value());
}

}  // namespace
}  // namespace common
