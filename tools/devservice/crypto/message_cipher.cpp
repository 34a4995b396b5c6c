/*
 * Produces strong random bytes and AES-CBC encrypts message bodies with them. EncryptMessageBody
 * picks the AES variant from the key length and draws a fresh 16-byte IV through RandomBytes. It
 * runs one update and one final pass through an OpenSSL cipher context, then returns IV and
 * ciphertext as standard base64. Nothing is kept between calls: each call owns its context, and
 * the unique_ptr frees it on every return path.
 */
#include "devservice/crypto/message_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "common/base64.h"
#include "common/log.h"
#include "common/openssl_error.h"

namespace skerrow::devservice {

namespace {

// The AES block size, which is also the IV length; PKCS#7 padding adds at most this many bytes.
constexpr std::size_t kBlockSize = 16;

}  // namespace

std::string RandomBytes(std::size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
        common::log::Default().Fatal(common::OpenSSLError("the random source failed").Message());
    }
    return bytes;
}

common::Result<EncryptedBody> EncryptMessageBody(std::string_view key, std::string_view plain) {
    // Any other key length, including zero, is refused before any random bytes are drawn.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                               : key.size() == 32 ? EVP_aes_256_cbc()
                                                  : nullptr;
    if (cipher == nullptr) return common::Fail(common::Errorf("invalid AES key size {}", key.size()));
    const std::string iv = RandomBytes(kBlockSize);
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
    // OpenSSL pads with PKCS#7 unless told otherwise.
    if (!context || EVP_EncryptInit_ex2(context.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()),
                                        reinterpret_cast<const unsigned char*>(iv.data()), nullptr) != 1) {
        return common::Fail(common::OpenSSLError("failed to encrypt"));
    }
    // PKCS#7 always adds 1 to 16 bytes, so plain.size() plus one block is always enough: a 20-byte
    // body gets a 36-byte buffer and a 16-byte body a 32-byte one.
    std::string ciphertext(plain.size() + kBlockSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(ciphertext.data());
    int written = 0;
    int last = 0;
    if (EVP_EncryptUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &last) != 1) {
        return common::Fail(common::OpenSSLError("failed to encrypt"));
    }
    // Trims to what update and final wrote together: 16 + 16 = 32 bytes for both the 20-byte and
    // the 16-byte body.
    ciphertext.resize(static_cast<std::size_t>(written + last));
    return EncryptedBody{.IV = common::Base64Encode(iv), .Body = common::Base64Encode(ciphertext)};
}

}  // namespace skerrow::devservice
