// The engine's own action cache: one bare git repository per action
// repository below a directory, fetched with libgit2.
//
//     GitActionCache cache(ActionCacheDir(config));
//     auto commit = cache.Fetch(ctx, "actions/checkout", "https://github.com/actions/checkout", "v4", token);
//     auto files = cache.GetTarArchive(ctx, "actions/checkout", *commit, "");
#pragma once

#include <memory>
#include <string>

#include "quern/runner/action/action_cache.h"
#include "quern/runner/job/config.h"

namespace quern::runner {

class GitActionCache : public ActionCache {
public:
    explicit GitActionCache(std::string path) : Path(std::move(path)) {}

    // The directory that holds the repositories ("owner-repo.git").
    std::string Path;

    // Fetches the ref alone (libgit2 cannot fetch shallow: the ref's whole
    // history comes, once; later fetches bring what is new) through an
    // anonymous remote into a temporary branch that is deleted again in
    // every case. A commit id already in the repository is not fetched; an
    // unknown one fetches every branch and tag to find it. Authenticates
    // as "token" with the token as password when one is given.
    common::Result<std::string> Fetch(const common::Context& ctx, const std::string& cacheDir, const std::string& url,
                                      const std::string& ref, const std::string& token) override;

    // The commit's files, symbolic links replaced by what they point to
    // inside the commit's tree (a link that leaves the tree, or a chain of
    // more than 10, is an error).
    common::Result<std::unique_ptr<common::Reader>> GetTarArchive(const common::Context& ctx,
                                                                  const std::string& cacheDir,
                                                                  const std::string& commit,
                                                                  const std::string& includePrefix) override;

    // Path/safeFilename(cacheDir).git
    std::string RepositoryPath(const std::string& cacheDir) const;
};

// The configuration's cache, or the engine's own below ActionCacheDir,
// made on first use (safe from several jobs at once).
std::shared_ptr<ActionCache> actionCacheOf(Config& config);

}  // namespace quern::runner
