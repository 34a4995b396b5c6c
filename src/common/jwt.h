// JSON Web Tokens in compact form, signed with OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "common/crypto_rsa.h"
#include "common/error.h"

namespace common::jwt {

enum class Algorithm {
    RS256,  // RSASSA-PKCS1-v1_5 with SHA-256
    PS256,  // RSASSA-PSS with SHA-256, MGF1 with SHA-256, 32-byte salt
};

std::string_view AlgorithmName(Algorithm algorithm);

// base64url(header) "." base64url(claims) "." base64url(signature), with the
// header {"alg":...,"typ":"JWT"}. claimsJSON is used as given.
Result<std::string> Sign(Algorithm algorithm, std::string_view claimsJSON, const RsaPrivateKey& key);

// The same with HS256 (HMAC-SHA-256) and a shared secret.
Result<std::string> SignHS256(std::string_view claimsJSON, std::string_view secret);

}  // namespace common::jwt
