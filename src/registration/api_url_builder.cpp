/*
 * Builds REST API URLs from a registration URL. New parses the URL once and moves public or
 * data-residency hosts to an "api." host, while other hosts get the "/api/v3" scope. The two URL
 * methods then join paths onto the stored URL.
 */
#include "registration/api_url_builder.h"

#include "common/strings.h"

namespace skerrow::registration {

common::Result<GithubApiUrlBuilder> GithubApiUrlBuilder::New(const std::string& registrationURL,
                                                             const ServiceHosts& hosts) {
    auto parsed = common::url::URL::Parse(registrationURL);
    if (!parsed) return common::Fail(parsed.error());
    if (parsed->Host().empty()) return common::Fail(common::Errorf("parse {:?}: no host", registrationURL));
    GithubApiUrlBuilder builder;
    builder.registrationPath_ = parsed->Path();
    auto host = parsed->Host();
    auto lower = common::ToLower(host);
    if (common::EqualFold(host, hosts.PublicHost) ||
        (!hosts.DataResidencySuffix.empty() && lower.ends_with(common::ToLower(hosts.DataResidencySuffix)))) {
        parsed->SetHost("api." + host);
    } else {
        // Any other host keeps its name, and every API path goes below "/api/v3".
        builder.apiScope_ = "/api/v3";
    }
    builder.url_ = std::move(*parsed);
    return builder;
}

std::string GithubApiUrlBuilder::AbsoluteApiUrl(std::string_view path) const {
    // A copy of the stored URL is changed, so the builder stays usable for further calls.
    auto url = url_;
    url.SetPath(common::url::CleanPath(apiScope_ + "/" + std::string(path)));
    return url.String();
}

common::Result<std::string> GithubApiUrlBuilder::ScopedApiUrl(std::string_view path) const {
    std::string_view trimmed = registrationPath_;
    if (trimmed.starts_with('/')) trimmed.remove_prefix(1);
    // "https://host/owner/repo/" names the same repository as without the slash.
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    auto parts = common::SplitString(trimmed, "/");
    std::string scoped;
    // "/octo" gives "orgs/octo", "/enterprises/acme" gives "enterprises/acme", and "/octo/hello/"
    // gives "repos/octo/hello"; three or more segments fail.
    if (parts.size() == 1) {
        scoped = "orgs/" + parts[0];
    } else if (parts.size() == 2 && common::EqualFold(parts[0], "enterprises")) {
        scoped = "enterprises/" + parts[1];
    } else if (parts.size() == 2) {
        scoped = "repos/" + parts[0] + "/" + parts[1];
    } else {
        return common::Fail("unsupported registration url");
    }
    return AbsoluteApiUrl(scoped + "/" + std::string(path));
}

}  // namespace skerrow::registration
