/*
 * Builds the client-facing addresses from the request's base URL, registers one handler under
 * every REST scope form, and turns the captured names into a scope string before the handler sees
 * the request. It also parses numeric IDs in path segments.
 */
#include "devservice/routes.h"

#include <charconv>

#include "devservice/scope.h"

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
    static constexpr Form forms[] = {
        {"/repos/{owner}/{repo}", "repos", "owner", "repo"},
        {"/orgs/{org}", "orgs", "org", ""},
        {"/enterprises/{enterprise}", "enterprises", "enterprise", ""},
    };
    for (const auto& form : forms) {
        router.Add(method, fmt::format("{}{}{}", kApiPrefix, form.prefix, suffix),
                   [form, handler](const Request& request, const Captures& captures) {
                       // Only the repos form has a second name; the org and enterprise forms pass
                       // an empty one to ScopeFromParts.
                       const auto second = form.second.empty() ? std::string() : captures.find(form.second)->second;
                       auto scope = ScopeFromParts(form.kind, captures.find(form.first)->second, second);
                       // A scope that ScopeFromParts refuses never reaches the handler.
                       if (!scope) return Response::Message(404, "Not Found");
                       return handler(request, captures, *scope);
                   });
    }
}

std::optional<std::int64_t> ParseID(std::string_view text) {
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // This rejects empty text, trailing characters ("12a"), out-of-range values, zero and
    // negatives, while "007" gives 7.
    if (error != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
    return id;
}

}  // namespace skerrow::devservice
