// The admin API below "/_admin/": what tests and the demo use to read back
// what the runner did and to steer the service. It needs no credentials and
// answers only clients on a loopback address.
#include <set>

#include "common/json.h"
#include "common/time_format.h"
#include "devservice/api/registration_records.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/api/scope.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

// Count is always set to the number of requests in the list.
struct RequestList {
    std::int64_t Count = 0;
    std::vector<RecordedRequest> Requests;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"count", &RequestList::Count}, Field{"requests", &RequestList::Requests});
    }
};

// Each runner record is flattened into a single JSON object for the admin reply.
struct AdminRunner {
    std::int64_t ID = 0;
    std::string Name;
    std::string Scope;
    std::string Flow;  // "classic" or "runner-admin"
    std::int64_t PoolID = 0;
    std::vector<protocol::AgentLabel> Labels;
    std::string Version;
    bool Ephemeral = false;
    bool Deleted = false;
    std::string ClientID;
    std::uint64_t VerifiedAssertions = 0;
    std::string APIVersion;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"id", &AdminRunner::ID}, Field{"name", &AdminRunner::Name},
                               Field{"scope", &AdminRunner::Scope}, Field{"flow", &AdminRunner::Flow},
                               Field{"pool_id", &AdminRunner::PoolID}, Field{"labels", &AdminRunner::Labels},
                               Field{"version", &AdminRunner::Version}, Field{"ephemeral", &AdminRunner::Ephemeral},
                               Field{"deleted", &AdminRunner::Deleted}, Field{"client_id", &AdminRunner::ClientID},
                               Field{"verified_assertions", &AdminRunner::VerifiedAssertions},
                               Field{"api_version", &AdminRunner::APIVersion});
    }
};

struct RunnerList {
    std::int64_t Count = 0;
    std::vector<AdminRunner> Runners;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"count", &RunnerList::Count}, Field{"runners", &RunnerList::Runners});
    }
};

struct TokenRequest {
    std::string Scope;  // "OWNER/REPO", "ORG", "enterprises/ENT"; empty: every scope
    static constexpr auto JSONFields() { return std::make_tuple(Field{"scope", &TokenRequest::Scope}); }
};

struct ExpiredTokens {
    std::uint64_t Expired = 0;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"expired", &ExpiredTokens::Expired}); }
};

// A missing "since" and a "since" of "0" both mean 0 without parsing. Any other value must parse
// as an ID, so "?since=17" reads `Since(17)` and "?since=x" gets a 400.
Response requests(const AdminRouteStores& stores, const Request& request) {
    std::uint64_t since = 0;
    if (const auto text = request.Query("since"); text && *text != "0") {
        const auto parsed = ParseID(*text);
        if (!parsed) return Response::Message(400, "since is not a sequence number");
        since = static_cast<std::uint64_t>(*parsed);
    }
    RequestList list;
    list.Requests = stores.requests.Since(since);
    list.Count = static_cast<std::int64_t>(list.Requests.size());
    return Response::JSON(200, common::json::Marshal(list));
}

// Every stored record is listed, including deleted ones, which show `deleted` as true.
Response runners(const AdminRouteStores& stores) {
    RunnerList list;
    for (const auto& record : stores.runners.All()) {
        list.Runners.push_back(AdminRunner{
            .ID = record.agent.ID,
            .Name = record.agent.Name,
            .Scope = record.scope,
            .Flow = record.flow == RegistrationFlow::Classic ? "classic" : "runner-admin",
            .PoolID = record.poolID,
            .Labels = record.agent.Labels,
            .Version = record.agent.Version,
            .Ephemeral = record.agent.Ephemeral,
            .Deleted = record.deleted,
            .ClientID = record.agent.Authorization.ClientID,
            .VerifiedAssertions = record.verifiedAssertions,
            .APIVersion = record.apiVersion,
        });
    }
    list.Count = static_cast<std::int64_t>(list.Runners.size());
    return Response::JSON(200, common::json::Marshal(list));
}

// The three token routes share this and differ only in kind. An empty scope reaches `Issue` as an
// empty string, and a nonempty one must pass `ScopeFromPath`. The reply is 201 with the expiry
// formatted in milliseconds.
Response mintToken(const AdminRouteStores& stores, const Request& request, TokenKind kind) {
    const auto body = DecodeBody<TokenRequest>(request);
    if (!body) return body.error();
    std::string scope;
    if (!body->Scope.empty()) {
        auto parsed = ScopeFromPath(body->Scope);
        if (!parsed) return Response::Message(400, parsed.error().Message());
        scope = std::move(*parsed);
    }
    const auto issued = stores.tokens.Issue(kind, std::move(scope));
    return Response::JSON(201, common::json::Marshal(RunnerRegisterToken{
                                   .Token = issued.token, .ExpiresAt = common::FormatTimeMillis(issued.expires)}));
}

// Fields left out of the body keep their current values.
Response setConfig(const AdminRouteStores& stores, const Request& request) {
    // Every check below runs before `Set`, so a rejected body leaves the stored config untouched.
    const auto config = DecodeBody(request, stores.config.Get());
    if (!config) return config.error();
    std::set<std::int64_t> ids;
    for (const auto& group : config->RunnerGroups) {
        // Group ids must be at least 1 and unique. For example, ids 1, 2, 2 fail when the second 2
        // will not insert into the set.
        if (group.Id < 1 || !ids.insert(group.Id).second) {
            return Response::Message(400, "runner group ids must be positive and distinct");
        }
    }
    // Both bounds are inclusive, so 0 and `kMaxMessagePollSeconds` are accepted.
    if (config->MessagePollSeconds < 0 || config->MessagePollSeconds > kMaxMessagePollSeconds) {
        return Response::Message(400, fmt::format("message_poll_seconds must be 0-{}", kMaxMessagePollSeconds));
    }
    // Zero is allowed here, while any negative value is refused.
    if (config->FeedDropAfter < 0) return Response::Message(400, "feed_drop_after must not be negative");
    stores.config.Set(*config);
    // The reply echoes the merged config, so the caller sees the fields it left out as well.
    return Response::JSON(200, common::json::Marshal(*config));
}

Response addFault(const AdminRouteStores& stores, const Request& request) {
    auto rule = DecodeBody<FaultRule>(request);
    if (!rule) return rule.error();
    // The fault store can refuse a rule, and its message comes back with a 400.
    if (auto added = stores.faults.Add(std::move(*rule)); !added) {
        return Response::Message(400, added.error().Message());
    }
    return Response::NoContent();
}

}  // namespace

// Each lambda holds its own copy of `stores`, and every route goes through `AddAdminRoute`.
void AddAdminRoutes(Router& router, AdminRouteStores stores) {
    AddAdminRoute(router, "GET", "/_admin/requests",
                  [stores](const Request& request, const Captures&) { return requests(stores, request); });
    AddAdminRoute(router, "GET", "/_admin/runners",
                  [stores](const Request&, const Captures&) { return runners(stores); });
    AddAdminRoute(router, "POST", "/_admin/registration-token", [stores](const Request& request, const Captures&) {
        return mintToken(stores, request, TokenKind::Registration);
    });
    AddAdminRoute(router, "POST", "/_admin/remove-token", [stores](const Request& request, const Captures&) {
        return mintToken(stores, request, TokenKind::Remove);
    });
    // {"scope": "OWNER/REPO"} → a bearer token good for the scope's tenant
    // calls (jobs use it as their access token).
    AddAdminRoute(router, "POST", "/_admin/service-token", [stores](const Request& request, const Captures&) {
        return mintToken(stores, request, TokenKind::Service);
    });
    AddAdminRoute(router, "GET", "/_admin/config", [stores](const Request&, const Captures&) {
        return Response::JSON(200, common::json::Marshal(stores.config.Get()));
    });
    AddAdminRoute(router, "PUT", "/_admin/config",
                  [stores](const Request& request, const Captures&) { return setConfig(stores, request); });
    AddAdminRoute(router, "POST", "/_admin/faults",
                  [stores](const Request& request, const Captures&) { return addFault(stores, request); });
    AddAdminRoute(router, "DELETE", "/_admin/faults", [stores](const Request&, const Captures&) {
        stores.faults.Clear();
        return Response::NoContent();
    });
    AddAdminRoute(router, "POST", "/_admin/expire-tokens", [stores](const Request&, const Captures&) {
        // The reply reports how many access tokens `ExpireAccessTokens` expired.
        return Response::JSON(200, common::json::Marshal(ExpiredTokens{.Expired = stores.tokens.ExpireAccessTokens()}));
    });
}

}  // namespace skerrow::devservice
