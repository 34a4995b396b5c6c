// The OAuth token endpoint: a runner trades a client assertion signed with
// its registered key for an access token (client-credentials grant with a
// JWT bearer assertion).
#include "common/json.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/crypto/client_assertion.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

// The OAuth token answer with snake_case keys. expires_in is kTokenLifetime's count in that
// duration's own unit.
struct TokenResponse {
    std::string AccessToken;
    std::int64_t ExpiresIn = 0;
    std::string TokenType;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"access_token", &TokenResponse::AccessToken},
                               Field{"expires_in", &TokenResponse::ExpiresIn},
                               Field{"token_type", &TokenResponse::TokenType});
    }
};

// Every failure in this file answers with status 400, whether the code is invalid_request,
// invalid_grant or invalid_client.
struct OAuthError {
    std::string Error;
    std::string ErrorDescription;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"error", &OAuthError::Error},
                               Field{"error_description", &OAuthError::ErrorDescription});
    }
};

// client_assertion_type must equal this string exactly.
constexpr std::string_view kJWTBearer = "urn:ietf:params:oauth:client-assertion-type:jwt-bearer";

Response oauthError(std::string_view error, std::string description) {
    return Response::JSON(400, common::json::Marshal(OAuthError{std::string(error), std::move(description)}));
}

// The first pair with a matching name wins. A missing name yields an empty string, which then
// fails each exact comparison below against a non-empty literal.
std::string formValue(const NameValues& form, std::string_view name) {
    for (const auto& [key, value] : form) {
        if (key == name) return value;
    }
    return {};
}

// Error descriptions name the check that failed and never quote the assertion.
Response issueAccessToken(const OAuthRouteStores& stores, const Request& request) {
    // The body is parsed as form data with query-string syntax; a body that does not parse answers
    // invalid_request.
    const auto form = ParseQuery(request.body);
    if (!form) return oauthError("invalid_request", "the body is not a valid form");
    if (formValue(*form, "grant_type") != "client_credentials") {
        return oauthError("invalid_grant", "grant_type is not client_credentials");
    }
    if (formValue(*form, "client_assertion_type") != kJWTBearer) {
        return oauthError("invalid_grant", fmt::format("client_assertion_type is not {}", kJWTBearer));
    }
    // The assertion is decoded before any lookup because its issuer selects the runner.
    const auto assertion = DecodeClientAssertion(formValue(*form, "client_assertion"));
    if (!assertion) return oauthError("invalid_grant", assertion.error().Message());
    const auto runner = stores.runners.FindClient(assertion->issuer);
    if (!runner) return oauthError("invalid_client", "the client is not registered");
    const auto& authorization = runner->agent.Authorization;
    // The key is rebuilt on each call from the public key stored at registration.
    const auto key = RsaPublicKey::FromPublicKey(authorization.PublicKey);
    if (!key) return oauthError("invalid_client", "the client's registered key is not usable");
    // The assertion is checked against the registered key, client ID and authorization URL at the
    // current time; its failure message becomes the description.
    if (auto verified = VerifyClientAssertion(*assertion, *key, authorization.ClientID, authorization.AuthorizationURL,
                                              std::chrono::system_clock::now());
        !verified) {
        return oauthError("invalid_grant", verified.error().Message());
    }
    // Counted only after verification succeeds, so rejected assertions never add to the count.
    stores.runners.CountVerifiedAssertion(authorization.ClientID);
    // The access token is bound to the runner's scope and client ID.
    const auto issued = stores.tokens.Issue(TokenKind::Access, runner->scope, authorization.ClientID);
    return Response::JSON(200, common::json::Marshal(TokenResponse{
                                   .AccessToken = issued.token,
                                   .ExpiresIn = kTokenLifetime.count(),
                                   .TokenType = "bearer",
                               }));
}

}  // namespace

void AddOAuthRoutes(Router& router, OAuthRouteStores stores) {
    router.Add("POST", kTokenEndpointPath,
               [stores](const Request& request, const Captures&) { return issueAccessToken(stores, request); });
}

}  // namespace skerrow::devservice
