// The service's route families, each added by one function, and what they
// share: the addresses the service hands out and the scoped REST routes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "devservice/router.h"
#include "devservice/service_state.h"

namespace skerrow::devservice {

// Registration and remove tokens from a personal access token, and
// runner-registration (registration_api.cpp).
void AddRegistrationRoutes(Router& router, ServiceState& state);
// Runner groups and runners of the runner-admin flow (runner_admin_api.cpp).
void AddRunnerAdminRoutes(Router& router, ServiceState& state);
// The classic tenant: connection data, pools, agents (tenant_api.cpp).
void AddTenantRoutes(Router& router, ServiceState& state);
// The OAuth token endpoint (oauth_api.cpp).
void AddOAuthRoutes(Router& router, ServiceState& state);
// The admin API below /_admin/ (admin_api.cpp).
void AddAdminRoutes(Router& router, ServiceState& state);

// The REST API's path prefix of a self-hosted server.
inline constexpr std::string_view kApiPrefix = "/api/v3";
// The path of the OAuth token endpoint.
inline constexpr std::string_view kTokenEndpointPath = "/_apis/oauth2/token";

// The token endpoint as the client that sent request reaches it.
std::string TokenEndpointURL(const Request& request);
// The tenant of the scope as the client that sent request reaches it.
std::string TenantURL(const Request& request, std::string_view scope);

using ScopedHandler = std::function<Response(const Request&, const Captures&, const std::string& scope)>;

// Adds a route below each scope of the REST API, "/api/v3/repos/{owner}/{repo}",
// "/api/v3/orgs/{org}" and "/api/v3/enterprises/{enterprise}", followed by
// suffix. The handler gets the scope; a scope with invalid names gets 404.
void AddScopedRoute(Router& router, const std::string& method, std::string_view suffix, ScopedHandler handler);

// A positive decimal ID of a path segment.
std::optional<std::int64_t> ParseID(std::string_view text);

}  // namespace skerrow::devservice
