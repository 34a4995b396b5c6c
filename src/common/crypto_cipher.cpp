/*
 * Decrypts with OpenSSL's EVP interface: RSA-OAEP unwrapping with the key an RsaPrivateKey holds,
 * and raw AES-CBC deciphering. Each function makes its own OpenSSL context in a unique_ptr that
 * frees it on every return path. Each failing OpenSSL call becomes a Fail that carries OpenSSL's
 * reason.
 */
#include "common/crypto_cipher.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "common/openssl_error.h"

namespace common {

namespace {

// Reinterprets the view's characters as the unsigned bytes OpenSSL's functions take; no copy is
// made.
const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

Result<std::string> RsaOaepDecrypt(const RsaPrivateKey& key, std::string_view ciphertext, bool sha256) {
    if (!key.Valid()) return Fail("cannot decrypt without a private key");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.Get(),
                                                                                               nullptr),
                                                                    EVP_PKEY_CTX_free);
    // The same digest is set for OAEP and for MGF1, so both are SHA-256 or both SHA-1; no label is
    // set, which leaves it empty.
    const EVP_MD* digest = sha256 ? EVP_sha256() : EVP_sha1();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), digest) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), digest) != 1) {
        return Fail(OpenSSLError("failed to unwrap key"));
    }
    std::size_t length = 0;
    // The first call passes no output buffer and only reports an upper bound on the plaintext size
    // into length.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, bytes(ciphertext), ciphertext.size()) != 1) {
        return Fail(OpenSSLError("failed to unwrap key"));
    }
    std::string plain(length, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, bytes(ciphertext),
                         ciphertext.size()) != 1) {
        return Fail(OpenSSLError("failed to unwrap key"));
    }
    // The second call overwrites length with the real size, which can be smaller than the bound,
    // so the string is shrunk to fit.
    plain.resize(length);
    return plain;
}

Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view ciphertext) {
    // The key size alone picks the AES variant: 16 bytes gives AES-128, 24 gives AES-192 and 32
    // gives AES-256; any other size is refused.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                               : key.size() == 32 ? EVP_aes_256_cbc()
                                                  : nullptr;
    if (cipher == nullptr) return Fail(Errorf("crypto/aes: invalid key size {}", key.size()));
    if (iv.size() != 16) return Fail(Errorf("crypto/cipher: IV length {} must equal block size", iv.size()));
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) {
        return Fail("crypto/cipher: input not full blocks");
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, bytes(key), bytes(iv), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return Fail(OpenSSLError("failed to decrypt"));
    }
    // Padding is switched off, so the plaintext is exactly as long as the ciphertext; for example,
    // 32 input bytes give 32 output bytes with any padding still in place.
    std::string plain(ciphertext.size(), '\0');
    int written = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &written, bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1) {
        return Fail(OpenSSLError("failed to decrypt"));
    }
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

}  // namespace common
