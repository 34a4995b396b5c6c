// The classic tenant of a scope below "/tenant/<name>": connection data, the
// agent pools (the runner groups) and the agents in them. Calls carry a
// bearer token: the scope's service token, or an access token of one of the
// scope's runners.
#include <algorithm>

#include "common/json.h"
#include "common/time_format.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/api/scope.h"
#include "devservice/api/service_definitions.h"
#include "devservice/crypto/rsa_public_key.h"
#include "protocol/service_calls.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

// Serialized as {"serviceDefinitions": [...]}, nested by ConnectionData under
// "locationServiceData".
struct Locations {
    std::vector<ServiceDefinition> ServiceDefinitions;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"serviceDefinitions", &Locations::ServiceDefinitions});
    }
};

struct ConnectionData {
    Locations LocationServiceData;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"locationServiceData", &ConnectionData::LocationServiceData});
    }
};

// One of these is built for each configured runner group. Size is the number of the scope's
// runners whose poolID is that group's Id.
struct TaskAgentPool {
    std::int64_t ID = 0;
    std::string Scope;
    std::string Name;
    bool IsHosted = false;
    bool IsInternal = false;
    std::int64_t Size = 0;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"id", &TaskAgentPool::ID}, Field{"scope", &TaskAgentPool::Scope},
                               Field{"name", &TaskAgentPool::Name}, Field{"isHosted", &TaskAgentPool::IsHosted},
                               Field{"isInternal", &TaskAgentPool::IsInternal}, Field{"size", &TaskAgentPool::Size});
    }
};

// {"count": n, "value": [...]}, the classic form of every list.
template <class T>
struct ListOf {
    // Count is filled after Value, so it equals Value.size() in every list built here.
    std::int64_t Count = 0;
    std::vector<T> Value;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"count", &ListOf::Count}, Field{"value", &ListOf::Value});
    }
};

// The scope of every pool of this service (a pool's "scope" is the
// collection it belongs to).
constexpr std::string_view kPoolScope = "0c1f8e52-3b7d-4a96-b0e4-6d2a9f57c183";

// Every refusal of a bad or missing token in these routes is this one 401.
Response unauthorized() { return ClassicError(401, "UnauthorizedRequestException", "the bearer token is not valid"); }

// Anonymous calls get the connection data too: a runner asks for it before it
// has fetched any token. A token, when sent, must be valid.
Response connectionData(const TenantRouteStores& stores, const Request& request, const std::string& scope) {
    // A request without an Authorization header is served, but a header with a token that does not
    // authorize this scope is refused.
    if (request.Header("Authorization") && !AuthorizedForTenant(stores.tokens, stores.runners, request, scope)) {
        return unauthorized();
    }
    // The service definitions come from ServiceDefinitions() on each call and do not depend on the
    // scope.
    return Response::JSON(200, common::json::Marshal(ConnectionData{.LocationServiceData{ServiceDefinitions()}}));
}

// Unlike connectionData, the pool list needs a valid token.
Response listPools(const TenantRouteStores& stores, const Request& request, const std::string& scope) {
    if (!AuthorizedForTenant(stores.tokens, stores.runners, request, scope)) return unauthorized();
    // Runners are listed once and counted per group. A runner whose poolID matches no configured
    // group is counted in no pool.
    const auto runners = stores.runners.List(scope);
    ListOf<TaskAgentPool> pools;
    for (const auto& group : stores.config.Get().RunnerGroups) {
        pools.Value.push_back(TaskAgentPool{
            .ID = group.Id,
            .Scope = std::string(kPoolScope),
            .Name = group.Name,
            .IsHosted = group.IsHosted,
            .IsInternal = group.IsDefault,
            .Size = std::ranges::count(runners, group.Id, &RunnerRecord::poolID),
        });
    }
    pools.Count = static_cast<std::int64_t>(pools.Value.size());
    return Response::JSON(200, common::json::Marshal(pools));
}

// What every agent call starts with: the token, the pool and the call's API
// version; the refusal when one of them is wrong.
struct AgentCall {
    // The scope is derived from the tenant path segment, never from the token or the body.
    std::string scope;
    std::int64_t poolID = 0;
    // This is the api-version query as sent, or empty when it is absent; agentOf stores it on the
    // runner record.
    std::string apiVersion;
};

std::expected<AgentCall, Response> agentCall(const TenantRouteStores& stores, const Request& request,
                                             const Captures& captures) {
    AgentCall call;
    call.scope = ScopeOfTenant(captures.find("tenant")->second);
    call.apiVersion = request.Query("api-version").value_or("");
    // Authorization is checked before the pool lookup, so an unauthorized call gets 401 whatever
    // pool it names.
    if (!AuthorizedForTenant(stores.tokens, stores.runners, request, call.scope)) {
        return std::unexpected(unauthorized());
    }
    const auto poolID = ParseID(captures.find("poolId")->second);
    // The groups are kept in a local so that the iterator from find and groups.end() refer to the
    // same vector.
    const auto groups = stores.config.Get().RunnerGroups;
    // An unparsable id is mapped to groups.end(), so it gets the same 404 as an id with no group.
    const auto group = poolID ? std::ranges::find(groups, *poolID, &RunnerGroup::Id) : groups.end();
    if (group == groups.end()) {
        return std::unexpected(ClassicError(404, "TaskAgentPoolNotFoundException",
                                            fmt::format("agent pool {} does not exist",
                                                        captures.find("poolId")->second)));
    }
    // Hosted pools exist in the pool list but refuse every agent call with 400.
    if (group->IsHosted) {
        return std::unexpected(ClassicError(400, "InvalidTaskAgentPoolException",
                                            fmt::format("agent pool {} is hosted", *poolID)));
    }
    call.poolID = *poolID;
    return call;
}

// The agent of the call's body, or the refusal.
std::expected<RunnerRecord, Response> agentOf(const TenantRouteStores& stores, const Request& request,
                                              const AgentCall& call) {
    // Scope, pool and apiVersion come from the call, not from the body, so a body cannot place the
    // agent in another pool or scope.
    RunnerRecord record;
    record.scope = call.scope;
    record.poolID = call.poolID;
    record.apiVersion = call.apiVersion;
    if (auto status = common::json::Unmarshal(request.body, record.agent); !status) {
        return std::unexpected(ClassicError(400, "ArgumentException",
                                            common::Error::Wrap("invalid TaskAgent", status.error()).Message()));
    }
    if (record.agent.Name.empty()) return std::unexpected(ClassicError(400, "ArgumentException", "Name is required"));
    // The key is parsed only to refuse a body whose PublicKey does not parse; the parsed key is
    // discarded and the text stays on the record.
    if (auto key = RsaPublicKey::FromPublicKey(record.agent.Authorization.PublicKey); !key) {
        return std::unexpected(ClassicError(400, "ArgumentException", key.error().Message()));
    }
    // Any AuthorizationURL in the body is replaced with this service's token endpoint.
    record.agent.Authorization.AuthorizationURL = TokenEndpointURL(request);
    SetBrokerProperties(stores.config, request, record.agent);
    // A CreatedOn sent in the body is kept; otherwise the current time is filled in.
    if (record.agent.CreatedOn.empty()) {
        record.agent.CreatedOn = common::FormatTimeSeven(std::chrono::system_clock::now());
    }
    return record;
}

// The call's agent when it is a live agent of the call's pool.
std::optional<RunnerRecord> existingAgent(const TenantRouteStores& stores, const AgentCall& call,
                                          const Captures& captures) {
    // An unparsable id, an unknown agent, and an agent in another pool of the scope all yield
    // nullopt, which callers answer with 404.
    const auto id = ParseID(captures.find("agentId")->second);
    if (!id) return std::nullopt;
    auto runner = stores.runners.Find(call.scope, *id);
    if (!runner || runner->poolID != call.poolID) return std::nullopt;
    return runner;
}

Response agentNotFound(const Captures& captures) {
    return ClassicError(404, "TaskAgentNotFoundException",
                        fmt::format("agent {} does not exist", captures.find("agentId")->second));
}

Response agentExists(const RunnerRecord& record) {
    return ClassicError(409, "TaskAgentExistsException",
                        fmt::format("an agent named {} already exists in pool {}", record.agent.Name, record.poolID));
}

Response addAgent(const TenantRouteStores& stores, const Request& request, const Captures& captures) {
    auto call = agentCall(stores, request, captures);
    if (!call) return call.error();
    auto record = agentOf(stores, request, *call);
    if (!record) return record.error();
    // A failed Add is reported as a name clash (409), naming the agent and pool of the request.
    const auto stored = stores.runners.Add(*record);
    if (!stored) return agentExists(*record);
    // The answer is the stored record's agent, not the agent of the request body.
    return Response::JSON(200, common::json::Marshal(stored->agent));
}

Response listAgents(const TenantRouteStores& stores, const Request& request, const Captures& captures) {
    auto call = agentCall(stores, request, captures);
    if (!call) return call.error();
    ListOf<protocol::TaskAgent> agents;
    // Runners are listed for the whole scope and filtered to the call's pool here.
    for (const auto& runner : stores.runners.List(call->scope)) {
        if (runner.poolID == call->poolID) agents.Value.push_back(runner.agent);
    }
    agents.Count = static_cast<std::int64_t>(agents.Value.size());
    return Response::JSON(200, common::json::Marshal(agents));
}

Response replaceAgent(const TenantRouteStores& stores, const Request& request, const Captures& captures) {
    auto call = agentCall(stores, request, captures);
    if (!call) return call.error();
    // Existence is checked before the body is parsed, so an unknown agent gets 404 even when the
    // body is malformed.
    const auto existing = existingAgent(stores, *call, captures);
    if (!existing) return agentNotFound(captures);
    auto record = agentOf(stores, request, *call);
    if (!record) return record.error();
    // The replacement is keyed by the existing agent's ID, not by any ID in the body. Failure is
    // reported as 409.
    const auto stored = stores.runners.Replace(existing->agent.ID, *record);
    if (!stored) return agentExists(*record);
    return Response::JSON(200, common::json::Marshal(stored->agent));
}

Response deleteAgent(const TenantRouteStores& stores, const Request& request, const Captures& captures) {
    auto call = agentCall(stores, request, captures);
    if (!call) return call.error();
    const auto existing = existingAgent(stores, *call, captures);
    // A Delete that returns false is answered with the same 404 as an agent that was not found.
    if (!existing || !stores.runners.Delete(call->scope, existing->agent.ID)) return agentNotFound(captures);
    // The agent's queues are dropped only after the runner store has removed it, using the same
    // agent ID.
    stores.queues.DropRunner(existing->agent.ID);
    return Response::NoContent();
}

}  // namespace

void AddTenantRoutes(Router& router, TenantRouteStores stores) {
    // This route is a literal path rather than a TenantRoutePattern.
    router.Add("GET", "/tenant/{tenant}/_apis/connectionData",
               [stores](const Request& request, const Captures& captures) {
                   return connectionData(stores, request, ScopeOfTenant(captures.find("tenant")->second));
               });
    router.Add("GET", TenantRoutePattern(protocol::kPools.ID, {}),
               [stores](const Request& request, const Captures& captures) {
                   return listPools(stores, request, ScopeOfTenant(captures.find("tenant")->second));
               });
    // agents is the pool's collection path, used for POST and GET; agent adds the agentId segment,
    // used for PUT and DELETE.
    const auto agents = TenantRoutePattern(protocol::kAgents.ID, {"poolId"});
    const auto agent = TenantRoutePattern(protocol::kAgents.ID, {"poolId", "agentId"});
    router.Add("POST", agents, [stores](const Request& request, const Captures& captures) {
        return addAgent(stores, request, captures);
    });
    router.Add("GET", agents, [stores](const Request& request, const Captures& captures) {
        return listAgents(stores, request, captures);
    });
    router.Add("PUT", agent, [stores](const Request& request, const Captures& captures) {
        return replaceAgent(stores, request, captures);
    });
    router.Add("DELETE", agent, [stores](const Request& request, const Captures& captures) {
        return deleteAgent(stores, request, captures);
    });
}

}  // namespace skerrow::devservice
