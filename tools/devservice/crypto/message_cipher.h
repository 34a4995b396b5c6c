// What the service encrypts for a runner: fresh AES session keys, and message
// bodies in AES-CBC with a random IV and PKCS#7 padding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skerrow::devservice {

// The size of the AES keys of new sessions (AES-256).
inline constexpr std::size_t kSessionKeySize = 32;

// n bytes from the system's strong random source; a failing source ends the
// process, as no key or IV is ever made from weak randomness.
std::string RandomBytes(std::size_t n);

struct EncryptedBody {
    std::string IV;    // standard base64 of the 16-byte IV
    std::string Body;  // standard base64 of the ciphertext
};

// plain encrypted under key (16, 24 or 32 bytes) with a fresh random IV.
common::Result<EncryptedBody> EncryptMessageBody(std::string_view key, std::string_view plain);

}  // namespace skerrow::devservice
