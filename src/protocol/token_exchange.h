// Trading the runner's signed client assertion for a bearer token at the
// agent's OAuth token endpoint (client-credentials grant, RFC 7523).
#pragma once

#include <string>

#include "common/crypto_rsa.h"
#include "common/error.h"
#include "common/http.h"
#include "common/json_fields.h"
#include "protocol/task_agent.h"

namespace skerrow::protocol {

struct VssOAuthTokenResponse {
    std::string AccessToken;
    int ExpiresIn = 0;
    std::string TokenType;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"access_token", &VssOAuthTokenResponse::AccessToken},
                               Field{"expires_in", &VssOAuthTokenResponse::ExpiresIn},
                               Field{"token_type", &VssOAuthTokenResponse::TokenType});
    }
};

// The client assertion of agent, signed with key: PS256 when the agent's
// properties ask for FIPS cryptography or name a "ServerUrlV2", else RS256.
common::Result<std::string> ClientAssertion(const TaskAgent& agent, const common::RsaPrivateKey& key);

// Trades the agent's signed assertion for an access token. An answer that
// refuses the client itself ("invalid_client", "invalid_grant") is an error of
// kind NotExist: the service no longer knows the runner.
common::Result<VssOAuthTokenResponse> Authorize(const TaskAgent& agent, const common::http::Client& client,
                                                const common::RsaPrivateKey& key);

}  // namespace skerrow::protocol
