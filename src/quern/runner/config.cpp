/*
 * Derives the service addresses from the configured instance host and the explicit URLs. An
 * explicit URL always wins over a derived one.
 */
#include "quern/runner/config.h"

namespace quern::runner {

std::string Config::GetGitHubInstance() const {
    if (GitHubServerURL.empty()) return GitHubInstance;
    std::string_view url = GitHubServerURL;
    if (url.starts_with("http://")) url.remove_prefix(7);
    else if (url.starts_with("https://")) url.remove_prefix(8);
    return std::string(url);
}

std::string Config::GetGitHubServerURL() const {
    if (!GitHubServerURL.empty()) return GitHubServerURL;
    return "https://" + GitHubInstance;
}

std::string Config::GetGitHubAPIServerURL() const {
    if (!GitHubAPIServerURL.empty()) return GitHubAPIServerURL;
    // This goes through GetGitHubInstance, so a server URL that names the public host also selects
    // the public API address.
    if (GetGitHubInstance() == PublicGitHubInstance) return PublicGitHubAPIServerURL;
    return "https://" + GetGitHubInstance() + "/api/v3";
}

std::string Config::GetGitHubGraphQlAPIServerURL() const {
    if (!GitHubGraphQlAPIServerURL.empty()) return GitHubGraphQlAPIServerURL;
    if (GetGitHubInstance() == PublicGitHubInstance) return PublicGitHubGraphQlAPIServerURL;
    return "https://" + GetGitHubInstance() + "/api/graphql";
}

}  // namespace quern::runner
