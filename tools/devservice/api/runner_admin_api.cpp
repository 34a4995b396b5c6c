// The runner-admin flow: runner groups, registering (or replacing) a runner
// with its public key, listing and deleting runners. Calls carry the service
// token of their scope, except deletion, which carries a remove token.
#include <algorithm>

#include "common/json.h"
#include "common/time_format.h"
#include "devservice/api/registration_records.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/api/scope.h"
#include "devservice/crypto/rsa_key_value.h"
#include "devservice/crypto/rsa_public_key.h"

namespace skerrow::devservice {

namespace {

// Reads the "Bearer" credential and looks it up among Service-kind tokens only; a missing header,
// an unknown token and a grant for another scope all give false, so every caller answers the same
// 401 "Bad credentials" for each of them.
bool holdsServiceToken(const RunnerAdminRouteStores& stores, const Request& request, const std::string& scope) {
    const auto token = request.Credential("Bearer");
    if (!token) return false;
    const auto grant = stores.tokens.Find(TokenKind::Service, *token);
    return grant && grant->Covers(scope);
}

// Builds the view of a stored runner that is returned to callers. ServerURL is computed from the
// current request and the record's scope rather than taken from the record, so it names the host
// the caller actually reached; the stored public key is not part of the view.
Runner runnerOf(const Request& request, const RunnerRecord& record) {
    return Runner{
        .ID = record.agent.ID,
        .Name = record.agent.Name,
        .Ephemeral = record.agent.Ephemeral,
        .Labels = record.agent.Labels,
        .Authorization =
            RunnerAuthorization{
                .AuthorizationURL = record.agent.Authorization.AuthorizationURL,
                .ServerURL = TenantURL(request, record.scope),
                .ClientID = record.agent.Authorization.ClientID,
            },
    };
}

// The scope only decides whether the token is accepted; the groups come from the whole config, so
// every scope lists the same groups, and TotalCount is simply their number.
Response runnerGroups(const RunnerAdminRouteStores& stores, const Request& request, const std::string& scope) {
    if (!holdsServiceToken(stores, request, scope)) return Response::Message(401, "Bad credentials");
    const auto groups = stores.config.Get().RunnerGroups;
    return Response::JSON(200,
                          common::json::Marshal(RunnerGroupList{.TotalCount = static_cast<std::int64_t>(groups.size()),
                                                                .RunnerGroups = groups}));
}

// The record a registration body asks for, or the answer that refuses it.
std::expected<RunnerRecord, Response> recordOf(const RunnerAdminRouteStores& stores, const Request& request,
                                               const RunnerRegistration& body, const std::string& scope) {
    // Checks run in a fixed order and the first failure becomes a 400: the group must exist by Id,
    // must not be hosted, the name must be non-empty, and the public key must parse from its
    // key-value form and then be accepted by RsaPublicKey::FromPublicKey.
    const auto groups = stores.config.Get().RunnerGroups;
    const auto group = std::ranges::find(groups, body.GroupID, &RunnerGroup::Id);
    if (group == groups.end()) {
        return std::unexpected(Response::Message(400, fmt::format("runner group {} does not exist", body.GroupID)));
    }
    if (group->IsHosted) {
        return std::unexpected(Response::Message(400, fmt::format("runner group {} is hosted", body.GroupID)));
    }
    if (body.Name.empty()) return std::unexpected(Response::Message(400, "name is required"));
    auto publicKey = ParseRSAKeyValue(body.PublicKey);
    if (!publicKey) return std::unexpected(Response::Message(400, publicKey.error().Message()));
    // The key built here only serves as a check and is discarded; the record keeps the parsed key
    // value from the line above.
    if (auto key = RsaPublicKey::FromPublicKey(*publicKey); !key) {
        return std::unexpected(Response::Message(400, key.error().Message()));
    }
    RunnerRecord record;
    record.scope = scope;
    record.poolID = body.GroupID;
    record.flow = RegistrationFlow::RunnerAdmin;
    auto& agent = record.agent;
    // The token endpoint is derived from this request, so the runner's later token requests go to
    // the host it registered through.
    agent.Authorization.AuthorizationURL = TokenEndpointURL(request);
    agent.Authorization.PublicKey = std::move(*publicKey);
    agent.Labels = body.Labels;
    // Every runner registered this way is limited to one job at a time and is stamped as created
    // now.
    agent.MaxParallelism = 1;
    agent.Name = body.Name;
    agent.Version = body.Version;
    agent.ProvisioningState = "Provisioned";
    agent.CreatedOn = common::FormatTimeSeven(std::chrono::system_clock::now());
    agent.Ephemeral = body.Ephemeral;
    agent.DisableUpdate = body.UpdatesDisabled;
    SetBrokerProperties(stores.config, request, agent);
    return record;
}

// The scope is derived from the body's URL before the token is checked, and the token must cover
// that scope, so a service token cannot register runners into another scope. For example, a URL
// whose path is "/Octo/Repo" gives the scope "octo/repo".
Response registerRunner(const RunnerAdminRouteStores& stores, const Request& request) {
    RunnerRegistration body;
    if (auto status = common::json::Unmarshal(request.body, body); !status) {
        return Response::Message(400, common::Error::Wrap("invalid body", status.error()).Message());
    }
    const auto scope = ScopeFromRegistrationURL(body.URL);
    if (!scope) return Response::Message(400, scope.error().Message());
    if (!holdsServiceToken(stores, request, *scope)) return Response::Message(401, "Bad credentials");
    auto record = recordOf(stores, request, body, *scope);
    if (!record) return record.error();

    // With Replace the record takes the place of the runner with RunnerID; otherwise a new runner
    // is added. A NotFound failure becomes 404, and any other failure from either call is reported
    // as a 409 naming the requested runner name.
    const auto stored = body.Replace ? stores.runners.Replace(body.RunnerID, std::move(*record))
                                     : stores.runners.Add(std::move(*record));
    if (!stored && stored.error() == StoreFailure::NotFound) {
        return Response::Message(404, fmt::format("runner {} does not exist", body.RunnerID));
    }
    if (!stored) return Response::Message(409, fmt::format("a runner named {} already exists", body.Name));
    return Response::JSON(200, common::json::Marshal(runnerOf(request, *stored)));
}

// Only records of this scope are listed, and TotalCount is the number actually listed.
Response listRunners(const RunnerAdminRouteStores& stores, const Request& request, const std::string& scope) {
    if (!holdsServiceToken(stores, request, scope)) return Response::Message(401, "Bad credentials");
    RunnerList list;
    for (const auto& record : stores.runners.List(scope)) list.Runners.push_back(runnerOf(request, record));
    list.TotalCount = static_cast<std::int64_t>(list.Runners.size());
    return Response::JSON(200, common::json::Marshal(list));
}

// Deletion uses a different credential scheme ("RemoteAuth") and a Remove-kind token instead of
// the service token, and that grant must still cover the scope.
Response deleteRunner(const RunnerAdminRouteStores& stores, const Request& request, const Captures& captures,
                      const std::string& scope) {
    const auto token = request.Credential("RemoteAuth");
    const auto grant = token ? stores.tokens.Find(TokenKind::Remove, *token) : std::nullopt;
    if (!grant || !grant->Covers(scope)) return Response::Message(401, "Bad credentials");
    // The "{id}" capture is always present because the route pattern registered below defines it.
    // An id that does not parse and a delete that finds nothing both answer 404.
    const auto id = ParseID(captures.find("id")->second);
    if (!id || !stores.runners.Delete(scope, *id)) return Response::Message(404, "Not Found");
    // The runner's queue state is dropped only after the store delete succeeds, so a failed delete
    // leaves its queues untouched.
    stores.queues.DropRunner(*id);
    return Response::NoContent();
}

}  // namespace

// The scoped routes get their scope from AddScopedRoute, while registration is a plain route under
// kApiPrefix because its scope comes from the URL in the body. Each lambda holds its own copy of
// the stores.
void AddRunnerAdminRoutes(Router& router, RunnerAdminRouteStores stores) {
    AddScopedRoute(router, "GET", "/actions/runner-groups",
                   [stores](const Request& request, const Captures&, const std::string& scope) {
                       return runnerGroups(stores, request, scope);
                   });
    router.Add("POST", fmt::format("{}/actions/runners/register", kApiPrefix),
               [stores](const Request& request, const Captures&) { return registerRunner(stores, request); });
    AddScopedRoute(router, "GET", "/actions/runners",
                   [stores](const Request& request, const Captures&, const std::string& scope) {
                       return listRunners(stores, request, scope);
                   });
    AddScopedRoute(router, "DELETE", "/actions/runners/{id}",
                   [stores](const Request& request, const Captures& captures, const std::string& scope) {
                       return deleteRunner(stores, request, captures, scope);
                   });
}

}  // namespace skerrow::devservice
