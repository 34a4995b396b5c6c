/*
 * Gives the route families the pieces they share. URLs are built from the request's base URL, so
 * each client gets addresses it can itself reach. AddScopedRoute repeats one route suffix under
 * the repo, org and enterprise forms of the REST API, and AddAdminRoute wraps a handler in a
 * loopback check. A bearer token is resolved to a caller in a fixed order: AuthorizedForTenant
 * first looks for a service grant and only then asks RunnerOfRequest to map an access token to its
 * client's runner. ClassicError and ParseID give the shared error body and the ID parsing.
 */
#include "devservice/api/routes.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <charconv>

#include "common/strings.h"
#include "devservice/api/scope.h"

namespace skerrow::devservice {

std::string TokenEndpointURL(const Request& request) { return request.baseURL + std::string(kTokenEndpointPath); }

std::string TenantURL(const Request& request, std::string_view scope) {
    return fmt::format("{}/tenant/{}", request.baseURL, TenantName(scope));
}

void AddScopedRoute(Router& router, const std::string& method, std::string_view suffix, ScopedHandler handler) {
    struct Form {
        std::string_view prefix;
        std::string_view kind;
        std::string_view first;
        std::string_view second;
    };
    // Form.second is empty for orgs and enterprises, whose paths have only one capture.
    static constexpr Form forms[] = {
        {"/repos/{owner}/{repo}", "repos", "owner", "repo"},
        {"/orgs/{org}", "orgs", "org", ""},
        {"/enterprises/{enterprise}", "enterprises", "enterprise", ""},
    };
    for (const auto& form : forms) {
        router.Add(method, fmt::format("{}{}{}", kApiPrefix, form.prefix, suffix),
                   [form, handler](const Request& request, const Captures& captures) {
                       // The lookup runs only for the repo form, because for the other forms the
                       // capture named by second does not exist and find would return end.
                       const auto second = form.second.empty() ? std::string() : captures.find(form.second)->second;
                       // For example, "/api/v3/orgs/{org}" with org "o1" becomes
                       // ScopeFromParts("orgs", "o1", "").
                       auto scope = ScopeFromParts(form.kind, captures.find(form.first)->second, second);
                       // A scope that ScopeFromParts rejects is answered before the handler runs,
                       // so handlers only ever see a valid scope.
                       if (!scope) return Response::Message(404, "Not Found");
                       return handler(request, captures, *scope);
                   });
    }
}

std::string BrokerURL(const Request& request) { return request.baseURL + std::string(kBrokerPath); }

std::string ResultsURL(const Request& request) { return fmt::format("{}{}/", request.baseURL, kResultsPath); }

std::string FeedURL(const Request& request, std::string_view planID, std::string_view jobID) {
    // The base URL starts with "http" or "https": the feed's scheme is "ws" or "wss".
    return fmt::format("ws{}{}/{}/{}", std::string_view(request.baseURL).substr(4), kFeedPath,
                       std::string(boost::urls::encode(planID, boost::urls::pchars)),
                       std::string(boost::urls::encode(jobID, boost::urls::pchars)));
}

void SetBrokerProperties(const ConfigStore& config, const Request& request, protocol::TaskAgent& agent) {
    // With Broker off, the agent's properties are left untouched.
    if (!config.Get().Broker) return;
    agent.Properties.Values["UseV2Flow"] = {"System.Boolean", common::json::Raw{"true"}};
    // The values are raw JSON, so the URL is marshalled into a quoted JSON string, while "true" is
    // written bare as a boolean.
    agent.Properties.Values["ServerUrlV2"] = {"System.String",
                                              common::json::Raw{common::json::Marshal(BrokerURL(request))}};
}

std::optional<std::int64_t> ParseID(std::string_view text) {
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // from_chars accepts a leading minus but no plus sign or space. The end check rejects trailing
    // text, and the range check rejects zero and negative values. For example, "12a" stops at 'a',
    // "-5" parses but fails id < 1, and an overflow sets error.
    if (error != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
    return id;
}

namespace {

struct ClassicErrorBody {
    std::string Message;
    std::string TypeName;
    std::string TypeKey;
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"message", &ClassicErrorBody::Message},
                               Field{"typeName", &ClassicErrorBody::TypeName},
                               Field{"typeKey", &ClassicErrorBody::TypeKey});
    }
};

}  // namespace

Response ClassicError(int status, std::string_view exception, std::string message) {
    // The same exception name fills both typeName and typeKey.
    return Response::JSON(status, common::json::Marshal(ClassicErrorBody{
                                      .Message = std::move(message),
                                      .TypeName = std::string(exception),
                                      .TypeKey = std::string(exception),
                                  }));
}

std::expected<RunnerRecord, Response> LiveRunnerNamed(const RunnerStore& runners, std::string_view name) {
    std::vector<RunnerRecord> found;
    for (auto& runner : runners.All()) {
        // The name match ignores case, so "Runner1" and "runner1" count as the same name, and
        // deleted runners are skipped.
        if (!runner.deleted && common::EqualFold(runner.agent.Name, name)) found.push_back(std::move(runner));
    }
    if (found.empty()) return std::unexpected(Response::Message(404, fmt::format("no live runner is named {}", name)));
    // Refuses rather than guesses when the name is ambiguous; with two matches the message reads
    // "2 live runners are named x".
    if (found.size() > 1) {
        return std::unexpected(Response::Message(409, fmt::format("{} live runners are named {}", found.size(), name)));
    }
    return found.front();
}

std::optional<RunnerRecord> RunnerOfRequest(const TokenStore& tokens, const RunnerStore& runners,
                                            const Request& request) {
    const auto token = request.Credential("Bearer");
    if (!token) return std::nullopt;
    // Only access grants lead to a runner; a service token gives nullopt here.
    const auto grant = tokens.Find(TokenKind::Access, *token);
    if (!grant) return std::nullopt;
    return runners.FindClient(grant->clientID);
}

bool AuthorizedForTenant(const TokenStore& tokens, const RunnerStore& runners, const Request& request,
                         std::string_view scope) {
    const auto token = request.Credential("Bearer");
    if (!token) return false;
    // A service grant settles the question by itself: when Covers is false, the runner path is not
    // tried.
    if (const auto grant = tokens.Find(TokenKind::Service, *token)) return grant->Covers(scope);
    const auto runner = RunnerOfRequest(tokens, runners, request);
    // The runner's scope must equal the requested scope exactly.
    return runner && runner->scope == scope;
}

void AddAdminRoute(Router& router, std::string method, std::string_view path,
                   std::function<Response(const Request&, const Captures&)> handler) {
    router.Add(std::move(method), path,
               [handler = std::move(handler)](const Request& request, const Captures& captures) {
                   // Refuses before the handler is called, so no admin handler ever runs for a
                   // client that is not on loopback.
                   if (!request.fromLoopback)
                       return Response::Message(403, "the admin API answers loopback clients only");
                   return handler(request, captures);
               });
}

}  // namespace skerrow::devservice
