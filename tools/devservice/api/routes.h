// What the route families share: the addresses the service hands out, the
// scoped REST and admin routes, the classic error body, who a caller is, and
// the decoding of request bodies.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "devservice/server/router.h"
#include "devservice/state/config_store.h"
#include "devservice/state/runner_store.h"
#include "devservice/state/token_store.h"
#include "protocol/task_agent.h"

namespace skerrow::devservice {

// The REST API's path prefix of a self-hosted server.
inline constexpr std::string_view kApiPrefix = "/api/v3";
// The path of the OAuth token endpoint.
inline constexpr std::string_view kTokenEndpointPath = "/_apis/oauth2/token";

// The path of the broker's base URL.
inline constexpr std::string_view kBrokerPath = "/_broker";
// The path of the run service's base URL.
inline constexpr std::string_view kRunServicePath = "/_runservice";
// The path of the results service's base URL.
inline constexpr std::string_view kResultsPath = "/_results";
// The path of the launch service's base URL (the variable
// "system.github.launch_endpoint" of run-service jobs).
inline constexpr std::string_view kLaunchPath = "/_launch";
// The path below which each job has its live console feed.
inline constexpr std::string_view kFeedPath = "/_feed";

// The plan type of the jobs the admin API queues, which runners name as the hub of their calls.
inline constexpr std::string_view kPlanType = "actions";

// What acquisition answers, in its failure body, for a job the runner may not have.
inline constexpr std::string_view kInvalidAssignment = "job assignment is invalid";

// The token endpoint as the client that sent request reaches it.
std::string TokenEndpointURL(const Request& request);
// The tenant of the scope as the client that sent request reaches it.
std::string TenantURL(const Request& request, std::string_view scope);

using ScopedHandler = std::function<Response(const Request&, const Captures&, const std::string& scope)>;

// Adds a route below each scope of the REST API, "/api/v3/repos/{owner}/{repo}",
// "/api/v3/orgs/{org}" and "/api/v3/enterprises/{enterprise}", followed by
// suffix. The handler gets the scope; a scope with invalid names gets 404.
void AddScopedRoute(Router& router, const std::string& method, std::string_view suffix, ScopedHandler handler);

// The broker's base URL as the client that sent request reaches it.
std::string BrokerURL(const Request& request);

// The results service's base URL, with its closing slash, as the client
// that sent request reaches it.
std::string ResultsURL(const Request& request);

// The job's live feed as the client that sent request reaches it: a "ws://"
// URL, or "wss://" when the service speaks TLS.
std::string FeedURL(const Request& request, std::string_view planID, std::string_view jobID);

// When the service sends new runners to the broker, gives a newly registered
// agent the properties "UseV2Flow" true and "ServerUrlV2" the broker's URL.
void SetBrokerProperties(const ConfigStore& config, const Request& request, protocol::TaskAgent& agent);

// A positive decimal ID of a path segment.
std::optional<std::int64_t> ParseID(std::string_view text);

// The error body of classic and broker calls: {"message", "typeName",
// "typeKey"}; callers search it for the exception's name.
Response ClassicError(int status, std::string_view exception, std::string message);

// The live runner with this name (ignoring case), or the refusal: 404 when
// none, 409 when several scopes have one.
std::expected<RunnerRecord, Response> LiveRunnerNamed(const RunnerStore& runners, std::string_view name);

// The live runner whose OAuth access token the request carries as its bearer token.
std::optional<RunnerRecord> RunnerOfRequest(const TokenStore& tokens, const RunnerStore& runners,
                                            const Request& request);

// A bearer token good for the scope's tenant: the scope's service token, or
// an access token of one of the scope's runners.
bool AuthorizedForTenant(const TokenStore& tokens, const RunnerStore& runners, const Request& request,
                         std::string_view scope);

// An admin route: it refuses clients on other than a loopback address.
void AddAdminRoute(Router& router, std::string method, std::string_view path,
                   std::function<Response(const Request&, const Captures&)> handler);

// The request's JSON body decoded over record (an empty body leaves it as
// it is), or the 400 answer that refuses it.
template <class Record>
std::expected<Record, Response> DecodeBody(const Request& request, Record record = {}) {
    if (request.body.empty()) return record;
    if (auto status = common::json::Unmarshal(request.body, record); !status) {
        return std::unexpected(Response::Message(400, common::Error::Wrap("invalid body", status.error()).Message()));
    }
    return record;
}

}  // namespace skerrow::devservice
