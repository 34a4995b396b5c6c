// Unwrapping and deciphering: RSA-OAEP with the runner's key, AES-CBC.
#pragma once

#include <string>
#include <string_view>

#include "common/crypto_rsa.h"
#include "common/error.h"

namespace common {

// RSA-OAEP with an empty label; SHA-256 (else SHA-1) for the hash and MGF1.
Result<std::string> RsaOaepDecrypt(const RsaPrivateKey& key, std::string_view ciphertext, bool sha256);

// AES-CBC with a 16, 24 or 32-byte key, without removing any padding. The
// ciphertext must be a non-empty whole number of 16-byte blocks.
Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view ciphertext);

}  // namespace common
