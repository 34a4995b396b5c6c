/*
 * Each BlobSigner draws its own 32-byte HMAC key from OpenSSL's RAND_bytes, so a signature checks
 * only with the instance that made it. SignedQuery puts the expiry in Unix seconds as text and
 * signs path plus that text. Verify parses the text, refuses an expiry that has passed, recomputes
 * the signature over the text as received, and compares in constant time.
 */
#include "devservice/crypto/blob_signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

namespace skerrow::devservice {

// The constructor throws rather than keep a key that was not filled with random bytes.
BlobSigner::BlobSigner() : key_(32, '\0') {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key_.data()), static_cast<int>(key_.size())) != 1) {
        throw std::runtime_error("no random bytes for the blob signing key");
    }
}

std::string BlobSigner::sign(std::string_view path, std::string_view expiry) const {
    // The newline-joined text is exactly what Verify recomputes, with the expiry used verbatim.
    const auto text = fmt::format("{}\n{}", path, expiry);
    std::array<unsigned char, 32> mac{};
    std::size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_.data(), key_.size(),
                   reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(), mac.size(), &length)) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    std::string hex;
    // Lowercase hex, two characters per byte: 64 characters for SHA-256.
    for (std::size_t i = 0; i < length; ++i) hex += fmt::format("{:02x}", mac[i]);
    return hex;
}

std::string BlobSigner::SignedQuery(std::string_view path) const {
    const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
                            (std::chrono::system_clock::now() + kSignedURLLifetime).time_since_epoch())
                            .count();
    const auto text = std::to_string(expiry);
    return fmt::format("se={}&sig={}", text, sign(path, text));
}

bool BlobSigner::Verify(std::string_view path, std::string_view expiry, std::string_view signature) const {
    std::int64_t until = 0;
    // The whole string must be an integer. "123x" is refused, and "-5" parses but has already
    // expired.
    const auto [end, error] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), until);
    if (error != std::errc() || end != expiry.data() + expiry.size()) return false;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // An expiry equal to the current second is still accepted.
    if (until < now.count()) return false;
    // The signature covers the expiry text as sent, so "0060" and "60" parse to the same number
    // but sign differently.
    const auto expected = sign(path, expiry);
    // Sizes are compared first because CRYPTO_memcmp compares a fixed length. Uppercase hex never
    // matches.
    return signature.size() == expected.size() &&
           CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) == 0;
}

}  // namespace skerrow::devservice
