/*
 * Finds, from a path inside a git checkout, the HEAD commit ID, the tag or branch pointing at it,
 * and an owner/name for a remote's URL. FindGitRef goes through the replaceable findGitRevision
 * rather than FindGitRevision itself, then discovers the repository a second time to walk its
 * references. When FindGitRevision or FindGithubRepo cannot open the repository, openRepository
 * logs that at error level before the failure is returned.
 */
#include "quern/model/git_discovery.h"

#include <re2/re2.h>

#include "quern/core/call_context.h"
#include "quern/core/git_repo.h"

namespace quern::model {

namespace {

// Logs the discovery failure with its message as a field and still returns the failed result, so
// callers only forward it.
common::Result<core::GitRepository> openRepository(const common::Context& ctx, const std::string& path) {
    auto repo = core::GitRepository::Discover(path);
    if (!repo) {
        core::Logger(ctx)
            .WithField("error", repo.error().Message())
            .Errorf("path{}not located inside a git repository", path);
    }
    return repo;
}

}  // namespace

common::Result<std::pair<std::string, std::string>> FindGitRevision(const common::Context& ctx,
                                                                    const std::string& path) {
    auto repo = openRepository(ctx, path);
    if (!repo) return common::Fail(repo.error());
    auto head = repo->HeadCommit();
    if (!head) return common::Fail(head.error());
    // A HEAD with no character other than '0', an empty one included, counts as unresolved.
    if (head->find_first_not_of('0') == std::string::npos) return common::Fail("head sha1 could not be resolved");
    core::Logger(ctx).Debugf("Found revision: {}", *head);
    // The short ID is the first 7 characters of the full one.
    return std::pair{head->substr(0, 7), *head};
}

common::Result<std::string> FindGitRef(const common::Context& ctx, const std::string& path) {
    auto logger = core::Logger(ctx);
    logger.Debug("Loading revision from git directory");
    auto revision = findGitRevision(ctx, path);
    if (!revision) return common::Fail(revision.error());
    const auto& ref = revision->second;
    logger.Debugf("HEAD points to '{}'", ref);
    auto repo = core::GitRepository::Discover(path);
    if (!repo) return common::Fail(repo.error());
    std::string tag;
    std::string branch;
    // The callback's return value keeps the walk going until both a tag and a branch for the
    // commit are found; until then, a later matching tag or branch replaces an earlier one.
    auto walked = repo->ForEachReference([&](const std::string& name, const std::string& commit) {
        if (commit == ref) {
            if (name.starts_with("refs/tags/")) tag = name;
            else if (name.starts_with("refs/heads/")) branch = name;
        }
        return tag.empty() || branch.empty();
    });
    if (!walked) return common::Fail(walked.error());
    // A tag wins over a branch when both point at the commit.
    if (!tag.empty()) return tag;
    if (!branch.empty()) return branch;
    return common::Fail(common::Errorf("failed to identify reference (tag/branch) for the checked-out revision '{}'",
                                       ref));
}

common::Result<std::string> FindGithubRepo(const common::Context& ctx, const std::string& path,
                                           const std::string& githubInstance, const std::string& remoteName) {
    auto repo = openRepository(ctx, path);
    if (!repo) return common::Fail(repo.error());
    const std::string remote = remoteName.empty() ? "origin" : remoteName;
    auto url = repo->RemoteURL(remote);
    if (!url) return common::Fail(url.error());
    if (url->empty()) return common::Fail(common::Errorf("remote '{}' exists but has no URL", remote));

    // CodeCommit URLs give only the repository name, with no owner: ".../v1/repos/tool" gives
    // "tool".
    static const RE2 codeCommit(R"(^(?:https|ssh)://git-codecommit\.[^/.]+\.amazonaws\.com/v1/repos/([^/]+)$)");
    std::string name;
    if (RE2::FullMatch(*url, codeCommit, &name)) return name;

    // The host is escaped so its dots match literally; the two patterns built from it are compiled
    // on each call, the generic ones only once.
    const std::string host = RE2::QuoteMeta(githubInstance.empty() ? kDefaultGitHubInstance : githubInstance);
    // A trailing ".git" is not part of the name, in every form.
    const RE2 publicHTTP("^https?://[^/]*" + host + "[^/]*/([^/]+)/([^/]+?)(?:\\.git)?$");
    const RE2 publicAny(host + "[:/]([^/]+)/([^/]+?)(?:\\.git)?$");
    static const RE2 genericHTTP(R"(^https?://(?:[^/]+)/([^/]+)/([^/]+?)(?:\.git)?$)");
    static const RE2 genericAny(R"(([^/]+)[:/]([^/]+)/([^/]+?)(?:\.git)?$)");
    std::string owner;
    std::string userHost;  // the generic form's first group, not used
    // Tried in order, host-specific before generic; the lazy name group before the optional ".git"
    // drops that suffix, so "git@<host>:team/tool.git" gives "team/tool".
    if (RE2::PartialMatch(*url, publicHTTP, &owner, &name) || RE2::PartialMatch(*url, publicAny, &owner, &name) ||
        RE2::PartialMatch(*url, genericHTTP, &owner, &name) ||
        RE2::PartialMatch(*url, genericAny, &userHost, &owner, &name)) {
        return owner + "/" + name;
    }
    // No form matched: the URL itself is given back as a success.
    return *url;
}

}  // namespace quern::model
