// Client assertions signed the way a runner signs them, for the tests of the
// service's token exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto_rsa.h"
#include "protocol/task_agent.h"

namespace skerrow::devservice {

// Big enough for RSASSA-PSS with a 32-byte salt, small enough to make quickly.
inline constexpr int kTestKeyBits = 1024;

struct AssertionClaims {
    std::string iss;
    std::string sub;
    std::string aud;
    std::string jti;
    std::optional<std::int64_t> iat;
    std::optional<std::int64_t> nbf;
    std::optional<std::int64_t> exp;
};

// The claims a runner sends at time now (seconds since 1970): issued 30
// seconds earlier, valid for 300 seconds from then.
AssertionClaims RunnerClaims(std::string_view clientID, std::string_view audience, std::int64_t now);

// "header.claims.signature" with header {"alg": alg, "typ": "JWT"}; signed
// with RSASSA-PSS (SHA-256, salt 32) when alg is "PS256", else PKCS#1 v1.5.
std::string SignAssertion(const common::RsaPrivateKey& key, std::string_view alg, const AssertionClaims& claims);

// The public half of key as the agent record carries it.
protocol::TaskAgentPublicKey PublicKeyOf(const common::RsaPrivateKey& key);

}  // namespace skerrow::devservice
