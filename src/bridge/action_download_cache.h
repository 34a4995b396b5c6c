// The action caches of service jobs: the service resolves each action
// reference to a commit and a tarball URL, the tarball is downloaded once
// into the cache directory ("owner.repo.commit.tar") and streamed to the
// engine with its top folder removed. The two variants differ only in the
// resolve call (vss_action_cache.h, launch_action_cache.h).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http.h"
#include "protocol/job_request_message.h"
#include "protocol/vss_connection.h"
#include "quern/runner/action/action_cache.h"

namespace skerrow::bridge {

// The owner and repository an action's URL names (its last two path parts).
struct ActionName {
    std::string Owner;
    std::string Repo;
    std::string NameWithOwner() const { return Owner + "/" + Repo; }
};

// The last two path parts of url; an error when it has fewer.
common::Result<ActionName> ActionNameOfURL(std::string_view url);

// Whether a resolved SHA can name a cache file for good: a full commit ID.
// Anything else is cached under a new UUID for the job only.
using quern::runner::IsFullCommitSha;

// The name of a tarball entry as the engine receives it for the cleaned
// include prefix ("." for all): the top folder dropped, then the prefix and
// its "/" when the rest begins with them; the rest itself when the prefix is
// "." or equals it; nothing for entries left out (those outside the prefix,
// the top folder itself, names without "/").
std::optional<std::string> TarballEntryName(std::string_view name, std::string_view prefix);

// The client of action downloads: the options of the system connection's
// client, at most 10 redirects, tarballs of up to 512 MiB, and a stricter
// redirect rule: headers only to the first request's host or its
// subdomains, credentials only to that host itself and never down from
// https to http.
std::shared_ptr<common::http::Client> NewActionDownloadClient(const common::http::Client& system);

// Gives the path of cacheDir/owner.repo.commit.tar: the file as it is when
// it exists, else the tarball downloaded from tarballURL (with "Authorization:
// token <token>" when token is not empty). A download goes into a temporary
// file of the cache directory, readable by its owner only, which becomes the
// cache file only once complete and of the declared length; on any failure
// (request, status other than 200, copy, length) nothing is left behind.
// Before a download, temporary files of the cache directory left by an
// earlier run (not written to for an hour) are removed.
common::Result<std::string> FetchAction(const common::Context& ctx, const std::string& cacheDir,
                                        const std::string& owner, const std::string& repo,
                                        const common::http::Client& client, const std::string& commit,
                                        const std::string& tarballURL, const std::string& token);

// What a resolve call answers for one action.
struct ResolvedAction {
    std::string ResolvedSha;
    std::string TarballURL;
    std::string Token;  // the service's download token; may be empty
};

// What both variants share: the download steps, the files by key, the files
// to delete when the job ends, and the tar streams. Safe to use from several
// threads (one lock per cache).
class ActionDownloadCache : public quern::runner::ActionCache {
public:
    ActionDownloadCache(std::shared_ptr<protocol::VssConnection> connection,
                        protocol::TaskOrchestrationPlanReference plan, std::string ghToken,
                        std::shared_ptr<common::http::Client> httpClient, std::string cacheDir);

    // Resolves ref of the repository url names (its last two path parts;
    // an error when it has fewer) with the variant's resolve call, then
    // downloads the tarball: the download token (the service's, else the
    // job's), the commit (the resolved SHA, or a new UUID whose file joins
    // the delete list), the file (FetchAction), recorded under cacheDir "@"
    // commit. Gives the commit. token is not used. Both calls end when the
    // job is cancelled.
    common::Result<std::string> Fetch(const common::Context& ctx, const std::string& cacheDir, const std::string& url,
                                      const std::string& ref, const std::string& token) final;

    // A tar stream of the commit's tarball fetched for cacheDir, named by
    // TarballEntryName, read from the file while the caller reads (a
    // background task per call; read it to the end or destroy it). A read or
    // gzip error of the file reaches the caller as a read error, and the
    // file is removed (the next job downloads it again).
    common::Result<std::unique_ptr<common::Reader>> GetTarArchive(const common::Context& ctx,
                                                                  const std::string& cacheDir,
                                                                  const std::string& commit,
                                                                  const std::string& includePrefix) override;

    // The tarballs cached for this job only (their SHA was not a full one).
    std::vector<std::string> DeleteList() const;

protected:
    // The variant's resolve call for the action name@ref of url: the entry
    // of the answer whose name is the action's (of several), else its first;
    // "no action found for %s" when it names none.
    virtual common::Result<ResolvedAction> resolve(const common::Context& ctx, const ActionName& name,
                                                   const std::string& url, const std::string& ref) = 0;

    std::shared_ptr<protocol::VssConnection> connection_;
    protocol::TaskOrchestrationPlanReference plan_;

private:
    std::string ghToken_;
    std::shared_ptr<common::http::Client> httpClient_;
    std::string cacheDir_;

    mutable std::mutex mu_;
    std::map<std::string, std::string> mapping_;  // guarded by mu_
    std::vector<std::string> delete_;             // guarded by mu_
};

}  // namespace skerrow::bridge
