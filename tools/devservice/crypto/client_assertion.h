// The signed client assertion (a JSON Web Token) that a runner trades for an
// access token: decoding its compact form, then checking its signature with
// the runner's registered key and its claims against the client and the
// token endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "devservice/crypto/rsa_public_key.h"

namespace skerrow::devservice {

struct ClientAssertion {
    std::string algorithm;                  // the header's "alg"
    std::string issuer;                     // "iss"
    std::string subject;                    // "sub"
    std::string audience;                   // "aud"
    std::string id;                         // "jti"
    std::optional<std::int64_t> issuedAt;   // "iat", seconds since 1970
    std::optional<std::int64_t> notBefore;  // "nbf"
    std::optional<std::int64_t> expires;    // "exp"

    std::string signingInput;  // the encoded header and claims joined by "."
    std::string signature;     // the decoded signature bytes
};

// How far the clocks of runner and service may disagree.
inline constexpr std::chrono::seconds kAssertionClockSkew{60};
// The longest lifetime an assertion may declare (exp - iat).
inline constexpr std::chrono::seconds kAssertionMaxLifetime{3600};

// Splits and decodes "header.claims.signature" (base64url without padding);
// checks the form only. Error texts never quote the token.
common::Result<ClientAssertion> DecodeClientAssertion(std::string_view token);

// Checks, in this order: the algorithm (RS256 or PS256) and the signature
// with key; "iss" and "sub" both equal clientID; "aud" equals audience
// exactly; "jti" is present; "exp" lies after now; "nbf" is no later than now
// plus the skew; "iat" is before "exp" by at most the longest lifetime. The
// error names the check that failed.
common::Status VerifyClientAssertion(const ClientAssertion& assertion, const RsaPublicKey& key,
                                     std::string_view clientID, std::string_view audience,
                                     std::chrono::system_clock::time_point now);

}  // namespace skerrow::devservice
