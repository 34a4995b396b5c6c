/*
 * Fills the gaps in the engine configuration: the cache directory and the service addresses come
 * from explicit fields when they are set, otherwise from the process environment and the public
 * service defaults. The cache directory falls back through XDG_CACHE_HOME, the home directory, the
 * current directory and TMPDIR. Every address getter goes through GetGitHubInstance, so an
 * explicit server URL also changes the host that API addresses are built from.
 */
#include "quern/runner/job/config.h"

#include <filesystem>
#include <pwd.h>
#include <unistd.h>

#include "common/env.h"
#include "common/strings.h"

namespace quern::runner {

namespace {

// The user's home directory: HOME, else the password database's; empty
// when neither knows it.
std::string homeDirectory() {
    if (auto home = common::LookupEnv("HOME"); home && !home->empty()) return *home;
    // The password database is read only when HOME is unset or empty. A uid that getpwuid does not
    // know gives nullptr, and the result is then empty.
    if (const auto* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "";
}

}  // namespace

std::string ActionCacheDir(const Config& config) {
    if (!config.ActionCacheDir.empty()) return config.ActionCacheDir;
    std::string base;
    if (auto xdg = common::LookupEnv("XDG_CACHE_HOME"); xdg && !xdg->empty()) {
        base = *xdg;
    } else if (auto home = homeDirectory(); !home.empty()) {
        base = home + "/.cache";
    } else {
        // This is the non-throwing overload, so a deleted or unreadable working directory falls
        // through to TMPDIR instead of raising.
        std::error_code failed;
        auto current = std::filesystem::current_path(failed);
        if (!failed) base = current.string();
        else if (auto tmp = common::LookupEnv("TMPDIR"); tmp && !tmp->empty()) base = *tmp;
        else base = "/tmp";
    }
    // With XDG_CACHE_HOME unset and HOME=/home/u, the result is /home/u/.cache/quern.
    return base + "/quern";
}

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
    if (GetGitHubInstance() == PublicGitHubInstance) return PublicGitHubAPIServerURL;
    return "https://" + GetGitHubInstance() + "/api/v3";
}

std::string Config::GetGitHubGraphQlAPIServerURL() const {
    if (!GitHubGraphQlAPIServerURL.empty()) return GitHubGraphQlAPIServerURL;
    if (GetGitHubInstance() == PublicGitHubInstance) return PublicGitHubGraphQlAPIServerURL;
    return "https://" + GetGitHubInstance() + "/api/graphql";
}

bool Config::StepDebug() const {
    for (const auto* values : {&Vars, &Secrets}) {
        for (const char* name : {"ACTIONS_STEP_DEBUG", "ACTIONS_RUNNER_DEBUG"}) {
            auto found = values->find(name);
            // Variables are checked before secrets, and the first match returns. The name must
            // match exactly, but the value is compared without case, so "TRUE" counts.
            if (found != values->end() && common::EqualFold(found->second, "true")) return true;
        }
    }
    return false;
}

}  // namespace quern::runner
