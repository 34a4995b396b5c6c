// What the github context learns from the git repository at the working
// directory: the checked-out commit, the tag or branch naming it, and the
// owner/name of the repository its remote points to.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "common/context.h"
#include "common/error.h"

namespace quern::model {

// The public service's host, the default for matching remote URLs.
inline constexpr const char* kDefaultGitHubInstance = "github.com";

// The short (7 digits) and full (40 digits) ID of the commit HEAD points to
// in the repository at path or above it.
common::Result<std::pair<std::string, std::string>> FindGitRevision(const common::Context& ctx,
                                                                    const std::string& path);

// The tag or, failing that, the branch that points to the checked-out commit
// ("refs/tags/v1", "refs/heads/main").
common::Result<std::string> FindGitRef(const common::Context& ctx, const std::string& path);

// "owner/name" from the first URL of the remote (default "origin"): the
// CodeCommit, public-service (githubInstance, default the public host) and
// generic URL forms; any other URL is given back as it is.
common::Result<std::string> FindGithubRepo(const common::Context& ctx, const std::string& path,
                                           const std::string& githubInstance, const std::string& remoteName);

// The discovery SetRef and SetSha use; tests put their own in place.
using GitRefFinder = std::function<common::Result<std::string>(const common::Context&, const std::string&)>;
using GitRevisionFinder =
    std::function<common::Result<std::pair<std::string, std::string>>(const common::Context&, const std::string&)>;
inline GitRefFinder findGitRef = FindGitRef;
inline GitRevisionFinder findGitRevision = FindGitRevision;

}  // namespace quern::model
