// Registration and remove tokens for holders of a personal access token, and
// runner-registration, which trades such a token for the tenant's address
// and a service token of the registration's scope.
#include "common/base64.h"
#include "common/json.h"
#include "common/time_format.h"
#include "devservice/api/registration_records.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/api/scope.h"
#include "protocol/runner_settings.h"

namespace skerrow::devservice {

namespace {

// "Authorization: Basic base64(user:token)" with a personal access token the
// service knows; the user name is not checked.
bool holdsPersonalAccessToken(const RegistrationRouteStores& stores, const Request& request) {
    // Any failure, whether no Basic credential, bad base64 or no colon, counts as not holding a
    // token, so the callers answer 401.
    const auto credential = request.Credential("Basic");
    if (!credential) return false;
    const auto decoded = common::Base64Decode(*credential);
    if (!decoded) return false;
    // The string is split at the first colon, so the token may itself contain colons. For
    // "user:a:b" the token checked is "a:b".
    const auto colon = decoded->find(':');
    return colon != std::string::npos &&
           stores.tokens.IsPersonalAccessToken(std::string_view(*decoded).substr(colon + 1));
}

// Shared by the registration-token and remove-token routes, which differ only in kind. The scope
// comes from the scoped route. The answer is 201 with the token and its expiry formatted to
// milliseconds.
Response issueToken(const RegistrationRouteStores& stores, const Request& request, const std::string& scope,
                    TokenKind kind) {
    if (!holdsPersonalAccessToken(stores, request)) return Response::Message(401, "Bad credentials");
    const auto issued = stores.tokens.Issue(kind, scope);
    return Response::JSON(201, common::json::Marshal(RunnerRegisterToken{
                                   .Token = issued.token, .ExpiresAt = common::FormatTimeMillis(issued.expires)}));
}

// Steps, in order: a RemoteAuth credential, a valid body, a known runner_event, a scope parsed
// from the body's URL, then a matching grant. Only then is a service token issued.
Response runnerRegistration(const RegistrationRouteStores& stores, const Request& request) {
    const auto token = request.Credential("RemoteAuth");
    if (!token) return Response::Message(401, "Bad credentials");
    RunnerAddRemove body;
    if (auto status = common::json::Unmarshal(request.body, body); !status) {
        return Response::Message(400, common::Error::Wrap("invalid body", status.error()).Message());
    }
    // The event decides which kind of token the credential must be, so a remove token cannot
    // authorize "register", and the other way round.
    TokenKind kind;
    if (body.RunnerEvent == "register") kind = TokenKind::Registration;
    else if (body.RunnerEvent == "remove") kind = TokenKind::Remove;
    else return Response::Message(400, "runner_event is neither \"register\" nor \"remove\"");
    const auto scope = ScopeFromRegistrationURL(body.URL);
    if (!scope) return Response::Message(400, scope.error().Message());
    // An unknown token and a token whose grant does not cover the URL's scope both answer 401 "Bad
    // credentials", as a missing credential does.
    const auto grant = stores.tokens.Find(kind, *token);
    if (!grant || !grant->Covers(*scope)) return Response::Message(401, "Bad credentials");

    // A new service token of the registration's scope is issued on every successful call.
    const auto service = stores.tokens.Issue(TokenKind::Service, *scope);
    // UseV2Flow is read from the config at call time, so a config change applies to the next
    // registration.
    return Response::JSON(200, common::json::Marshal(protocol::GitHubAuthResult{
                                   .TenantURL = TenantURL(request, *scope),
                                   .TokenSchema = "OAuthAccessToken",
                                   .Token = service.token,
                                   .UseV2FLow = stores.config.Get().UseV2Flow,
                               }));
}

}  // namespace

void AddRegistrationRoutes(Router& router, RegistrationRouteStores stores) {
    // These scoped routes take their scope from the path through AddScopedRoute.
    AddScopedRoute(router, "POST", "/actions/runners/registration-token",
                   [stores](const Request& request, const Captures&, const std::string& scope) {
                       return issueToken(stores, request, scope, TokenKind::Registration);
                   });
    AddScopedRoute(router, "POST", "/actions/runners/remove-token",
                   [stores](const Request& request, const Captures&, const std::string& scope) {
                       return issueToken(stores, request, scope, TokenKind::Remove);
                   });
    // This route is not scoped; runnerRegistration takes the scope from the URL in the body
    // instead.
    router.Add("POST", fmt::format("{}/actions/runner-registration", kApiPrefix),
               [stores](const Request& request, const Captures&) { return runnerRegistration(stores, request); });
}

}  // namespace skerrow::devservice
