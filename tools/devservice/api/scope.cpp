/*
 * Turns registration URLs and API path parts into lower-case scope keys, and maps a scope to a
 * single path segment and back. ScopeFromRegistrationURL parses the URL with Boost.URL and hands
 * its path to ScopeFromPath. ScopeFromPath picks the kind from the segment count, and
 * ScopeFromParts validates the names and builds the key.
 */
#include "devservice/api/scope.h"

#include <algorithm>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "common/strings.h"

namespace skerrow::devservice {

namespace {

// "." and ".." are refused so that a name can never act as a relative path segment; an empty name
// is refused as well.
bool validName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

}  // namespace

common::Result<std::string> ScopeFromParts(std::string_view kind, std::string_view first, std::string_view second) {
    const bool repository = kind == "repos";
    // For "repos" both names must be valid; for every other kind the second name must be empty.
    if (!validName(first) || (repository ? !validName(second) : !second.empty())) {
        return common::Fail("invalid registration scope: names hold letters, digits, \".\", \"-\" and \"_\"");
    }
    if (repository) return common::ToLower(fmt::format("{}/{}", first, second));
    if (kind == "orgs") return common::ToLower(first);
    if (kind == "enterprises") return common::ToLower(fmt::format("enterprises/{}", first));
    return common::Fail(common::Errorf("invalid registration scope kind {}", kind));
}

common::Result<std::string> ScopeFromRegistrationURL(std::string_view url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return common::Fail(common::Errorf("invalid registration url: {}", parsed.error().message()));
    return ScopeFromPath(parsed->path());
}

common::Result<std::string> ScopeFromPath(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    const auto parts = common::SplitString(path, "/");
    // For example, "/Octo/Repo" splits into two parts and gives "octo/repo"; "ENTERPRISES/Acme"
    // matches the kind without regard to case and gives "enterprises/acme"; three or more parts
    // are unsupported.
    if (parts.size() == 1) return ScopeFromParts("orgs", parts[0]);
    if (parts.size() == 2 && common::EqualFold(parts[0], "enterprises")) return ScopeFromParts("enterprises", parts[1]);
    if (parts.size() == 2) return ScopeFromParts("repos", parts[0], parts[1]);
    return common::Fail("unsupported registration url");
}

// "octo/repo" becomes "octo~repo". ScopeOfTenant reverses this, and the round trip holds because
// validName never admits "~" in a name.
std::string TenantName(std::string_view scope) {
    std::string name(scope);
    std::ranges::replace(name, '/', '~');
    return name;
}

std::string ScopeOfTenant(std::string_view tenant) {
    std::string scope(tenant);
    std::ranges::replace(scope, '~', '/');
    return scope;
}

}  // namespace skerrow::devservice
