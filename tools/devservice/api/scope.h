// What a registration belongs to: a repository, an organisation or an
// enterprise, named by a scope key in the form of the registration URL's path
// ("owner/repo", "org", "enterprises/name"), in lower case because the
// service's names ignore case.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace skerrow::devservice {

// The scope of a registration URL: "<base>/OWNER/REPO", "<base>/ORG" or
// "<base>/enterprises/ENT". Names hold letters, digits, ".", "-" and "_".
common::Result<std::string> ScopeFromRegistrationURL(std::string_view url);
// The same for the URL's path alone: "OWNER/REPO", "ORG", "enterprises/ENT",
// with or without a leading "/".
common::Result<std::string> ScopeFromPath(std::string_view path);

// The scope of an API path: "repos" with owner and repository, "orgs" with
// an organisation, "enterprises" with an enterprise.
common::Result<std::string> ScopeFromParts(std::string_view kind, std::string_view first, std::string_view second = {});

// The one path segment that names the scope's tenant, and back.
std::string TenantName(std::string_view scope);
std::string ScopeOfTenant(std::string_view tenant);

}  // namespace skerrow::devservice
