/*
 * Checks three things: unwrapping the AES session key that a TaskAgentSession carries, decrypting
 * TaskAgentMessage bodies with AES-256-CBC, and the JSON shape of the session record. The helpers
 * build their inputs with OpenSSL directly. oaepWrap encrypts with RSA-OAEP under SHA-1 or
 * SHA-256, and aesEncrypt produces CBC ciphertext with or without PKCS#7 padding. This lets the
 * tests supply final blocks whose trailing bytes are not valid padding and check how DecryptBody
 * treats them.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "common/base64.h"
#include "common/json.h"
#include "protocol/task_agent_message.h"
#include "protocol/task_agent_session.h"

namespace skerrow::protocol {
namespace {

// One 2048-bit key is generated on first use and shared by every test in the file; the dereference
// assumes Generate succeeded.
const common::RsaPrivateKey& key() {
    static const auto k = *common::RsaPrivateKey::Generate(2048);
    return k;
}

// The same digest is set for OAEP and for MGF1. The first EVP_PKEY_encrypt call, with a null
// output, only reports the buffer size; the second writes the ciphertext and may shorten length.
std::string oaepWrap(const std::string& plain, bool sha256) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key().Get(), nullptr);
    const EVP_MD* md = sha256 ? EVP_sha256() : EVP_sha1();
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md);
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md);
    std::size_t length = 0;
    auto in = reinterpret_cast<const unsigned char*>(plain.data());
    EVP_PKEY_encrypt(ctx, nullptr, &length, in, plain.size());
    std::string out(length, '\0');
    EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, in, plain.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(length);
    return out;
}

// AES-256-CBC; with pad, PKCS#7 padding is added.
std::string aesEncrypt(const std::string& aesKey, const std::string& iv, const std::string& plain, bool pad) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(aesKey.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    // The buffer allows one extra 16-byte block, the most that padding can add; the resize trims
    // it to the bytes actually written.
    std::string out(plain.size() + 16, '\0');
    int n = 0, last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    EVP_EncryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, o + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + last));
    return out;
}

TEST(SessionKeyTest, UnwrapsWithTheHashTheSessionNames) {
    const std::string aesKey(32, '\x2a');
    struct Case {
        bool encrypted, fips, wrapSha256;
        std::string value;
        bool ok;
    };
    // Encrypted means Value holds an RSA-wrapped key rather than the raw bytes. Fips decides which
    // digest the session is expected to unwrap with. A key wrapped with SHA-256 but read without
    // fips fails, as do a 20-byte key and unwrapped garbage.
    const Case cases[] = {
        {false, false, false, aesKey, true},
        {true, false, false, oaepWrap(aesKey, false), true},
        {true, true, true, oaepWrap(aesKey, true), true},
        {true, false, true, oaepWrap(aesKey, true), false},  // wrapped with SHA-256, read with SHA-1
        {false, false, false, std::string(20, 'k'), false},  // not an AES key length
        {true, false, false, "garbage", false},
    };
    for (const auto& c : cases) {
        TaskAgentSession session;
        // Value is base64 text whether the key is plain or wrapped.
        session.EncryptionKey = {c.encrypted, common::Base64Encode(c.value)};
        session.UseFipsEncryption = c.fips;
        auto unwrapped = session.GetSessionKey(key());
        ASSERT_EQ(unwrapped.has_value(), c.ok) << c.encrypted << c.fips << c.wrapSha256;
        if (c.ok) {
            EXPECT_EQ(*unwrapped, aesKey);
        }
    }
}

TEST(MessageDecryptTest, PaddingByteOrderMarkAndBadInput) {
    const std::string aesKey(32, '\x07');
    const std::string iv(16, '\x01');
    auto message = [&](const std::string& ciphertext) {
        return TaskAgentMessage{1, "PipelineAgentJobRequest", common::Base64Encode(iv),
                                common::Base64Encode(ciphertext)};
    };
    struct Case {
        std::string name;
        std::string plain;
        bool pad;
        std::string want;
    };
    const std::string block15 = "0123456789abcde";
    // A leading UTF-8 byte-order mark is removed from the result. A 16-byte text encrypted with
    // padding gets a whole extra padding block, which is stripped. Rows with pad false end in
    // bytes that are not valid PKCS#7 padding: a 0x00, a byte above 0x10, or unequal bytes.
    // DecryptBody returns those plaintexts whole instead of failing.
    const Case cases[] = {
        {"padded json with a byte-order mark", "\xEF\xBB\xBF{\"a\":1}", true, "{\"a\":1}"},
        {"a whole padding block", "0123456789abcdef", true, "0123456789abcdef"},
        {"last byte 0x00 keeps everything", block15 + std::string(1, '\0'), false, block15 + std::string(1, '\0')},
        {"last byte above 0x10 keeps everything", block15 + "\x11", false, block15 + "\x11"},
        {"not every padding byte alike", "0123456789abc\x01\x02\x03", false, "0123456789abc\x01\x02\x03"},
    };
    for (const auto& c : cases) {
        auto plain = message(aesEncrypt(aesKey, iv, c.plain, c.pad)).DecryptBody(aesKey);
        ASSERT_TRUE(plain) << c.name << ": " << plain.error().Message();
        EXPECT_EQ(*plain, c.want) << c.name;
    }

    TaskAgentMessage clear{2, "RunnerJobRequest", "", "eyGgAUZ5SfAyzS=="};
    // With an empty IV the body is returned as it stands, with no base64 decoding.
    EXPECT_EQ(*clear.DecryptBody(aesKey), "eyGgAUZ5SfAyzS==") << "no IV: the body is plain, base64 or not";

    // Each of these fails: empty ciphertext, ciphertext shorter than a block, a key of the wrong
    // size, and an IV that is not base64.
    EXPECT_FALSE(message("").DecryptBody(aesKey));
    EXPECT_FALSE(message("short").DecryptBody(aesKey));
    EXPECT_FALSE(message(std::string(32, 'x')).DecryptBody("short key"));
    auto badIV = message(std::string(16, 'x'));
    badIV.IV = "%%";
    EXPECT_FALSE(badIV.DecryptBody(aesKey));
}

TEST(SessionRecordTest, WritesTheSessionAsTheServiceReadsIt) {
    TaskAgentSession session;
    session.OwnerName = "RUNNER";
    // The written record leaves out SessionID and BrokerMigrationMessage when they are empty. The
    // answer is read from camel-case keys, including the nested broker URL.
    auto text = common::json::Marshal(session);
    EXPECT_EQ(text.find("SessionID"), std::string::npos);
    EXPECT_EQ(text.find("BrokerMigrationMessage"), std::string::npos);
    TaskAgentSession answer;
    ASSERT_TRUE(common::json::Unmarshal(
        R"({"sessionId":"s-1","encryptionKey":{"encrypted":true,"value":"AA=="},"brokerMigrationMessage":{"brokerBaseUrl":"https://broker.example/"}})",
        answer));
    EXPECT_EQ(answer.SessionID, "s-1");
    EXPECT_TRUE(answer.EncryptionKey.Encrypted);
    ASSERT_TRUE(answer.BrokerMigrationMessage);
    EXPECT_EQ(answer.BrokerMigrationMessage->BrokerBaseURL, "https://broker.example/");
}

}  // namespace
}  // namespace skerrow::protocol
