// Actions: the two calls that resolve action references, the tarball
// downloads, and the admin API that registers actions:
//
//   POST .../tenant/{tenant}/_apis/distributedtask/{scopeIdentifier}/hubs/{hubName}/plans/{planId}/actiondownloadinfo
//        {"Actions": [{"NameWithOwner", "Ref", "Path"}]} → {"Actions": {"owner/repo@ref": {"NameWithOwner",
//        "ResolvedNameWithOwner", "ResolvedSha", "TarballURL", "Ref", "ZipballURL", "Authentication"}}}
//        (a bearer token good for the tenant)
//   POST /_launch/actions/build/{planId}/jobs/{jobId}/runnerresolve/actions
//        {"actions": [{"action", "version", "path"}]} → {"actions": {"owner/repo@ref": {"name",
//        "resolved_name", "resolved_sha", "tar_url", "version", "zip_url", "authentication"}}}
//        (a job's bearer token)
//   GET  /_actions/tarball/{owner}/{repo}/{sha}     the gzip-compressed tarball; an action with a
//        token wants "Authorization: token <token>" (or "?token=<token>" after a redirect)
//   GET  /_actions/redirect/{owner}/{repo}/{sha}    302 to the tarball at the other loopback host
//        name (127.0.0.1 and localhost), which the runner must reach without its credentials
//   POST   /_admin/actions   an ActionRegistration → {"name", "ref", "sha", "tarball_url"}
//   DELETE /_admin/actions   forgets every action
//
// Actions that are not registered are left out of the answers.
#include "common/strings.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/api/scope.h"
#include "devservice/api/service_definitions.h"
#include "protocol/action_download_records.h"
#include "protocol/service_calls.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

// With ShortSha set, `resolvedSha` hands out only the first 12 characters of the stored SHA.
constexpr std::size_t kShortShaLength = 12;  // of the short SHAs handed out

// This is the reply to the admin registration. It carries the full stored SHA and the tarball URL
// built for the registering request.
struct ActionAdded {
    std::string Name;
    std::string Ref;
    std::string Sha;
    std::string TarballURL;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"name", &ActionAdded::Name}, Field{"ref", &ActionAdded::Ref},
                               Field{"sha", &ActionAdded::Sha}, Field{"tarball_url", &ActionAdded::TarballURL});
    }
};

// The base URL with the other loopback host name.
std::string otherHost(const std::string& baseURL) {
    for (auto [from, to] : {std::pair{"//127.0.0.1:", "//localhost:"}, {"//localhost:", "//127.0.0.1:"}}) {
        if (auto at = baseURL.find(from); at != std::string::npos) {
            return baseURL.substr(0, at) + to + baseURL.substr(at + std::string_view(from).size());
        }
    }
    return baseURL;
}

// The URL starts with the request's own base URL, so the runner reaches the host it already used.
// A Redirect registration routes it through the redirect path instead of the tarball path.
std::string tarballURL(const Request& request, const StoredAction& action) {
    return fmt::format("{}/_actions/{}/{}/{}/{}", request.baseURL,
                       action.Registration.Redirect ? "redirect" : "tarball", action.Owner, action.Repo, action.Sha);
}

std::string resolvedSha(const StoredAction& action) {
    return action.Registration.ShortSha ? action.Sha.substr(0, kShortShaLength) : action.Sha;
}

// The tenant scope comes from the path capture, and failures take the classic exception shape.
// References with no registered action are skipped, so the answer can hold fewer entries than were
// asked for.
Response resolveClassic(const ActionRouteStores& stores, const Request& request, const Captures& captures) {
    if (!AuthorizedForTenant(stores.tokens, stores.runners, request, ScopeOfTenant(captures.find("tenant")->second))) {
        return ClassicError(401, "UnauthorizedRequestException", "the bearer token is not valid");
    }
    protocol::ActionReferenceList list;
    if (auto status = common::json::Unmarshal(request.body, list); !status) {
        return ClassicError(400, "ArgumentException",
                            common::Error::Wrap("invalid action references", status.error()).Message());
    }
    protocol::ActionDownloadInfoCollection answer;
    for (const auto& reference : list.Actions) {
        // The action is looked up by the name and ref exactly as the caller sent them.
        auto action = stores.actions.Find(reference.NameWithOwner, reference.Ref);
        if (!action) continue;
        protocol::ActionDownloadInfo info;
        // Authentication is filled in only for actions registered with a token, and it carries the
        // same token the tarball route checks.
        if (!action->Registration.Token.empty()) {
            info.Authentication = protocol::ActionDownloadAuthentication{"2099-01-01T00:00:00Z",
                                                                         action->Registration.Token};
        }
        // NameWithOwner echoes the request, while ResolvedNameWithOwner comes from the
        // registration and can differ from it.
        info.NameWithOwner = reference.NameWithOwner;
        info.ResolvedNameWithOwner = action->Registration.Name;
        info.ResolvedSha = resolvedSha(*action);
        info.TarballURL = tarballURL(request, *action);
        info.Ref = reference.Ref;
        // The key is "owner/repo@ref". Repeated references land on the same key, so the answer
        // holds one entry for them.
        answer.Actions[reference.NameWithOwner + "@" + reference.Ref] = std::move(info);
    }
    return Response::JSON(200, common::json::Marshal(answer));
}

// This call accepts any known Service token with no tenant check, and its errors are plain
// messages instead of classic exceptions.
Response resolveLaunch(const ActionRouteStores& stores, const Request& request) {
    const auto token = request.Credential("Bearer");
    if (!token || !stores.tokens.Find(TokenKind::Service, *token)) {
        return Response::Message(401, "the bearer token is not valid");
    }
    protocol::LaunchActionReferenceList list;
    if (auto status = common::json::Unmarshal(request.body, list); !status) {
        return Response::Message(400, common::Error::Wrap("invalid action references", status.error()).Message());
    }
    protocol::LaunchActionDownloadInfoCollection answer;
    for (const auto& reference : list.Actions) {
        // "action" and "version" play the roles of name and ref in the lookup.
        auto action = stores.actions.Find(reference.Action, reference.Version);
        if (!action) continue;
        protocol::LaunchActionDownloadInfo info;
        if (!action->Registration.Token.empty()) {
            info.Authentication = protocol::LaunchActionAuthentication{"2099-01-01T00:00:00Z",
                                                                       action->Registration.Token};
        }
        info.Name = reference.Action;
        info.ResolvedName = action->Registration.Name;
        info.ResolvedSha = resolvedSha(*action);
        info.TarURL = tarballURL(request, *action);
        info.Version = reference.Version;
        answer.Actions[reference.Action + "@" + reference.Version] = std::move(info);
    }
    return Response::JSON(200, common::json::Marshal(answer));
}

// The action is found by the owner, repo and SHA from the path, the same triple that `tarballURL`
// and `redirect` build.
std::optional<StoredAction> actionOf(const ActionRouteStores& stores, const Captures& captures) {
    return stores.actions.FindCommit(captures.find("owner")->second, captures.find("repo")->second,
                                     captures.find("sha")->second);
}

// The checks run in a fixed order: an unknown action gives 404, then a wrong token also gives 404,
// then a forced status, and only then the archive.
Response tarball(const ActionRouteStores& stores, const Request& request, const Captures& captures) {
    auto action = actionOf(stores, captures);
    if (!action) return Response::Message(404, "Not Found");
    const auto& registration = action->Registration;
    // The token is accepted either as an "Authorization: token" credential or as the "token" query
    // that `redirect` appends. A registration without a token serves anyone.
    if (!registration.Token.empty() && request.Credential("token") != registration.Token &&
        request.Query("token") != registration.Token) {
        return Response::Message(404, "Not Found");  // as the real service hides what a caller may not see
    }
    // A nonzero Status in the registration replaces the whole answer with that status and a
    // refusal message.
    if (registration.Status != 0) {
        return Response::Message(registration.Status, fmt::format("the tarball of {} is refused", registration.Name));
    }
    Response response;
    response.contentType = "application/x-gzip";
    response.body = registration.Corrupt ? std::string("this is not a gzip-compressed tar archive") : action->Tarball;
    // Truncate declares the full length but sends half. For example, a 1000-byte tarball is
    // declared as 1000 and 500 bytes are sent.
    if (registration.Truncate) {
        response.declaredLength = response.body.size();
        response.body.resize(response.body.size() / 2);
    }
    return response;
}

// This route checks no credentials. It points at the tarball route on the other host name, where
// credentials sent to this host would not follow.
Response redirect(const ActionRouteStores& stores, const Request& request, const Captures& captures) {
    auto action = actionOf(stores, captures);
    if (!action) return Response::Message(404, "Not Found");
    Response response;
    response.status = 302;
    auto location = fmt::format("{}/_actions/tarball/{}/{}/{}", otherHost(request.baseURL), action->Owner, action->Repo,
                                action->Sha);
    // The token goes into the query because the redirected request arrives without an
    // Authorization header.
    if (!action->Registration.Token.empty()) location += "?token=" + action->Registration.Token;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

}  // namespace

void AddActionRoutes(Router& router, ActionRouteStores stores) {
    // The classic resolve path is built from the download-info service ID plus three named
    // captures under the tenant prefix.
    router.Add("POST", TenantRoutePattern(protocol::kActionDownloadInfo.ID, {"scopeIdentifier", "hubName", "planId"}),
               [stores](const Request& request, const Captures& captures) {
                   return resolveClassic(stores, request, captures);
               });
    // The doubled braces escape `fmt`, which leaves literal "{planId}" and "{jobId}" placeholders
    // for the router.
    router.Add("POST", fmt::format("{}/actions/build/{{planId}}/jobs/{{jobId}}/runnerresolve/actions", kLaunchPath),
               [stores](const Request& request, const Captures&) { return resolveLaunch(stores, request); });
    router.Add("GET", "/_actions/tarball/{owner}/{repo}/{sha}",
               [stores](const Request& request, const Captures& captures) {
                   return tarball(stores, request, captures);
               });
    router.Add("GET", "/_actions/redirect/{owner}/{repo}/{sha}",
               [stores](const Request& request, const Captures& captures) {
                   return redirect(stores, request, captures);
               });
    // The registration is decoded, and `Add` may refuse it with a 400. The reply's tarball URL
    // uses this request's base URL.
    AddAdminRoute(router, "POST", "/_admin/actions", [stores](const Request& request, const Captures&) {
        auto registration = DecodeBody<ActionRegistration>(request);
        if (!registration) return registration.error();
        auto action = stores.actions.Add(std::move(*registration));
        if (!action) return Response::Message(400, action.error().Message());
        return Response::JSON(200,
                              common::json::Marshal(ActionAdded{action->Registration.Name, action->Registration.Ref,
                                                                action->Sha, tarballURL(request, *action)}));
    });
    // Every registered action is forgotten, and later lookups find nothing until new ones are
    // added.
    AddAdminRoute(router, "DELETE", "/_admin/actions", [stores](const Request&, const Captures&) {
        stores.actions.Clear();
        return Response::NoContent();
    });
}

}  // namespace skerrow::devservice
