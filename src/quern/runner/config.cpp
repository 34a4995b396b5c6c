#include "quern/runner/config.h"

namespace quern::runner {

namespace {

constexpr std::string_view kPublicHost = "github.com";

}  // namespace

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
    if (GetGitHubInstance() == kPublicHost) return "https://api.github.com";
    return "https://" + GetGitHubInstance() + "/api/v3";
}

std::string Config::GetGitHubGraphQlAPIServerURL() const {
    if (!GitHubGraphQlAPIServerURL.empty()) return GitHubGraphQlAPIServerURL;
    if (GetGitHubInstance() == kPublicHost) return "https://api.github.com/graphql";
    return "https://" + GetGitHubInstance() + "/api/graphql";
}

}  // namespace quern::runner
