/*
 * Builds a signed JWT client assertion for a registered agent and exchanges it at the agent's
 * authorization URL for an access token. ClientAssertion picks the signing algorithm from the
 * agent's properties and assembles the claims. Authorize posts the assertion as a form. On a
 * non-200 answer, Authorize uses refusesClient to read the OAuth error body and tell a refused
 * runner (NotExist) from any other failure. A successful body is decoded into the token response.
 */
#include "protocol/token_exchange.h"

#include <chrono>

#include <boost/json.hpp>

#include "common/json_boost.h"
#include "common/jwt.h"
#include "common/url.h"
#include "common/uuid.h"
#include "protocol/actions_service.h"

namespace skerrow::protocol {

namespace {

// The assertion type of the JWT-bearer client-assertion profile, sent as client_assertion_type.
constexpr std::string_view kAssertionType = "urn:ietf:params:oauth:client-assertion-type:jwt-bearer";

// The "error" of an OAuth error answer.
struct OAuthErrorAnswer {
    std::string Error;

    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"error", &OAuthErrorAnswer::Error});
    }
};

// Whether the answer refuses the client itself ("invalid_client",
// "invalid_grant"): the runner is no longer registered, or its key no longer
// fits; for the service that runner does not exist. Other failures may pass.
bool refusesClient(const common::http::Response& response) {
    // Only 400 and 401 answers can mean a refused client; any other status with the same body
    // still counts as Other.
    if (response.Status != 400 && response.Status != 401) return false;
    OAuthErrorAnswer answer;
    // A body that does not decode yields false; one without an "error" leaves Error empty, which
    // matches neither code.
    if (!common::json::UnmarshalFirst(response.Body, answer)) return false;
    return answer.Error == kInvalidClient || answer.Error == kInvalidGrant;
}

}  // namespace

common::Result<std::string> ClientAssertion(const TaskAgent& agent, const common::RsaPrivateKey& key) {
    // Backdated by 30 seconds: if now is 1000, then iat and nbf are 970 and exp is 1270, so the
    // assertion stays valid for 270 seconds from now.
    auto issued = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch() -
                                                                   std::chrono::seconds(30))
                      .count();
    // A ServerUrlV2 property that is present but empty counts the same as a missing one.
    bool pss = agent.Properties.LookupBool("RequireFipsCryptography").value_or(false) ||
               !agent.Properties.LookupString("ServerUrlV2").value_or("").empty();

    // Claims in this order; an empty or zero claim is left out.
    boost::json::object claims;
    // Empty or zero claims are dropped rather than sent blank; an empty ClientID drops both iss
    // and sub.
    auto addText = [&](std::string_view name, const std::string& value) {
        if (!value.empty()) claims.emplace(name, value);
    };
    auto addNumber = [&](std::string_view name, std::int64_t value) {
        if (value != 0) claims.emplace(name, value);
    };
    addText("aud", agent.Authorization.AuthorizationURL);
    addNumber("exp", issued + 300);
    addText("jti", common::NewUUID());
    addNumber("iat", issued);
    addText("iss", agent.Authorization.ClientID);
    addNumber("nbf", issued);
    addText("sub", agent.Authorization.ClientID);
    return common::jwt::Sign(pss ? common::jwt::Algorithm::PS256 : common::jwt::Algorithm::RS256,
                             common::json::Serialize(claims), key);
}

common::Result<VssOAuthTokenResponse> Authorize(const TaskAgent& agent, const common::http::Client& client,
                                                const common::RsaPrivateKey& key) {
    auto assertion = ClientAssertion(agent, key);
    if (!assertion) return common::Fail(assertion.error());

    common::http::Request request;
    request.Method = "POST";
    request.URL = agent.Authorization.AuthorizationURL;
    request.Header = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                      {"Accept", "application/json"}};
    // The assertion travels in the form body, not a header; Encode takes each name with a list of
    // values.
    request.Body = common::url::Encode({{"client_assertion", {*assertion}},
                                        {"client_assertion_type", {std::string(kAssertionType)}},
                                        {"grant_type", {"client_credentials"}}});
    auto response = client.Do(common::Context::Background(), request);
    // Transport failures keep their cause wrapped; status failures below carry the answer body in
    // the message instead.
    if (!response) return common::Fail(common::Error::Wrap("Failed to Authorize", response.error()));
    if (response->Status != 200) {
        return common::Fail(common::Error(fmt::format("Failed to Authorize, service responded with code {}: {}",
                                                      response->Status, response->Body),
                                          refusesClient(*response) ? common::ErrorKind::NotExist
                                                                   : common::ErrorKind::Other));
    }
    VssOAuthTokenResponse token;
    auto status = common::json::UnmarshalFirst(response->Body, token);
    // A 200 answer whose body does not decode fails with the decoder's error, not with an
    // authorization error kind.
    if (!status) return common::Fail(status.error());
    return token;
}

}  // namespace skerrow::protocol
