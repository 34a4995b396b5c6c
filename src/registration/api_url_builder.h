// URLs of the platform's REST API for a registration URL (a repository, an
// organisation or an enterprise).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/url.h"

namespace skerrow::registration {

// The public service's hosts. A registration URL on the public host, or on a
// host of the data-residency domain, uses the API host "api." + host;
// every other host is a self-hosted server with its API below "/api/v3".
struct ServiceHosts {
    std::string PublicHost = "github.com";
    std::string DataResidencySuffix = ".ghe.com";
};

class GithubApiUrlBuilder {
public:
    static common::Result<GithubApiUrlBuilder> New(const std::string& registrationURL, const ServiceHosts& hosts = {});

    // The API host with path = scope joined with path.
    std::string AbsoluteApiUrl(std::string_view path) const;
    // The API path of the repository, organisation or enterprise, joined with path.
    common::Result<std::string> ScopedApiUrl(std::string_view path) const;

    const std::string& ApiScope() const { return apiScope_; }

private:
    common::url::URL url_;          // the registration URL on the API host
    std::string registrationPath_;  // its path as given
    std::string apiScope_;          // "" or "/api/v3"
};

}  // namespace skerrow::registration
