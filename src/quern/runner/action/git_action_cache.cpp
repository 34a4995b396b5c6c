/*
 * Keeps one bare git repository per action cache directory, fetches action refs into it and serves
 * a commit's files as an in-memory tar. Fetch takes a file lock per repository, opens or creates
 * it, skips the network for a full commit SHA already present, and otherwise fetches into a
 * temporary ref namespace of random name that it deletes before returning. GetTarArchive reads the
 * commit's tree and lets TreeArchiver write the files under a prefix into a pax tar held in a
 * string. Symlinks are followed, to a bounded depth and only within the repository, and their
 * targets are archived under the link's name; submodules are skipped.
 */
#include "quern/runner/action/git_action_cache.h"

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <git2.h>
#include <openssl/rand.h>

#include "common/file_lock.h"
#include "common/url.h"
#include "quern/core/call_context.h"
#include "quern/runner/action/remote_action.h"

namespace quern::runner {

namespace {

using common::Context;
using common::Error;
using common::Fail;

// emit checks depth before following a link and each followed link adds one, so a chain of at most
// ten links is followed for one archived name.
constexpr int kMaxLinkDepth = 10;
// Every fetch writes its refs below this prefix plus a random suffix and deletes them afterwards.
constexpr std::string_view kTemporaryRefs = "refs/quern-fetch/";

// Called at the start of Fetch and GetTarArchive; the once flag runs the libgit2 initialisation
// only once per process.
void initLibgit2() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

// The message libgit2 recorded for its most recent failed call, or a generic text when it recorded
// none.
Error gitError() {
    const git_error* last = git_error_last();
    return Error(last != nullptr && last->message != nullptr ? last->message : "unknown git error");
}

// Owning holder for a libgit2 object: not copyable, and it frees the object on destruction; out()
// hands the slot to a libgit2 function that fills it.
template <class T, void (*Free)(T*)>
struct GitPtr {
    T* raw = nullptr;
    GitPtr() = default;
    GitPtr(const GitPtr&) = delete;
    GitPtr& operator=(const GitPtr&) = delete;
    ~GitPtr() {
        if (raw != nullptr) Free(raw);
    }
    T** out() { return &raw; }
    T* get() const { return raw; }
};

using Repository = GitPtr<git_repository, git_repository_free>;
using Remote = GitPtr<git_remote, git_remote_free>;
using Commit = GitPtr<git_commit, git_commit_free>;
using Tree = GitPtr<git_tree, git_tree_free>;
using TreeEntry = GitPtr<git_tree_entry, git_tree_entry_free>;
using Blob = GitPtr<git_blob, git_blob_free>;
using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

std::string oidText(const git_oid& id) {
    // GIT_OID_HEXSZ hex digits plus one for the terminating NUL.
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof(text), &id);
    return text;
}

// A ref from a workflow becomes part of a refspec: only a name git accepts
// for a reference, so that it cannot add a destination (":"), force ("+")
// or a pattern ("*") of its own.
bool isValidRef(const std::string& ref) {
    // "v1" is checked as "refs/tags/v1" while "refs/heads/main" is checked as it is; the prefix
    // serves only the check, the refspec gets ref unchanged, and "main:x" is rejected by the
    // character test alone.
    if (ref.empty() || ref.find_first_of("*:+") != std::string::npos) return false;
    int valid = 0;
    auto name = ref.starts_with("refs/") ? ref : "refs/tags/" + ref;
    return git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid != 0;
}

common::Result<std::string> randomHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    // RAND_bytes returns 1 on success; each byte becomes two hex digits, so 12 bytes give a
    // 24-character name.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        return Fail("failed to generate a random name");
    }
    std::string text;
    for (auto byte : random) text += fmt::format("{:02x}", byte);
    return text;
}

// Payload shared by the three fetch callbacks; it points at locals of Fetch and is used only while
// git_remote_fetch runs.
struct FetchCallbacks {
    const Context* ctx;
    const std::string* token;
    bool triedToken = false;
};

int credentials(git_credential** out, const char*, const char*, unsigned int allowed, void* payload) {
    auto* callbacks = static_cast<FetchCallbacks*>(payload);
    // A refused token is not offered again (the server would ask forever).
    if (callbacks->token->empty() || callbacks->triedToken || (allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT) == 0) {
        // GIT_PASSTHROUGH hands the decision back to libgit2, which then fetches without these
        // credentials.
        return GIT_PASSTHROUGH;
    }
    callbacks->triedToken = true;
    return git_credential_userpass_plaintext_new(out, "token", callbacks->token->c_str());
}

int transferProgress(const git_indexer_progress*, void* payload) {
    // Returning GIT_EUSER aborts the fetch once ctx is done; Fetch then reports ctx.Err() instead
    // of libgit2's error.
    return static_cast<FetchCallbacks*>(payload)->ctx->Done() ? GIT_EUSER : 0;
}

int sidebandProgress(const char*, int, void* payload) {
    return static_cast<FetchCallbacks*>(payload)->ctx->Done() ? GIT_EUSER : 0;
}

// Deletes every reference below prefix.
void deleteReferences(git_repository* repo, const std::string& prefix) {
    git_reference_iterator* iterator = nullptr;
    auto glob = prefix + "*";
    if (git_reference_iterator_glob_new(&iterator, repo, glob.c_str()) != 0) return;
    std::vector<std::string> names;
    const char* name = nullptr;
    while (git_reference_next_name(&name, iterator) == 0) names.emplace_back(name);
    git_reference_iterator_free(iterator);
    for (const auto& each : names) {
        git_reference* ref = nullptr;
        if (git_reference_lookup(&ref, repo, each.c_str()) == 0) {
            git_reference_delete(ref);
            git_reference_free(ref);
        }
    }
}

std::string parentDir(const std::string& path) {
    auto slash = path.rfind('/');
    // "a/b/c" gives "a/b"; a name with no slash gives ".".
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Writes the files of a commit's tree into a tar archive, as the prefix
// selects them.
class TreeArchiver {
public:
    TreeArchiver(const Context& ctx, git_repository* repo, git_tree* root, std::string prefix, archive* writer)
        : ctx_(ctx), repo_(repo), root_(root), prefix_(std::move(prefix)), writer_(writer) {}

    // realDir is where an entry sits in the repository, nameDir the path it gets in the archive;
    // they differ below a followed link, as with link "lib" pointing to "src/lib", whose files are
    // read from "src/lib/..." but named "lib/...".
    common::Status Walk(git_tree* tree, const std::string& realDir, const std::string& nameDir, int depth) {
        for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
            const auto* entry = git_tree_entry_byindex(tree, i);
            std::string base = git_tree_entry_name(entry);
            auto realPath = realDir.empty() ? base : realDir + "/" + base;
            auto name = nameDir.empty() ? base : nameDir + "/" + base;
            if (!selected(name)) continue;
            if (auto status = emit(entry, realPath, name, depth); !status) return status;
        }
        return {};
    }

private:
    // Whether name or something below it may be in the archive.
    bool selected(const std::string& name) const {
        // With prefix "actions/x", "actions" passes so the walk can descend, "actions/x/a.yml"
        // passes, and "actions/y" does not.
        if (prefix_ == "." || name == prefix_) return true;
        return name.starts_with(prefix_ + "/") || prefix_.starts_with(name + "/");
    }

    common::Status emit(const git_tree_entry* entry, const std::string& realPath, const std::string& name, int depth) {
        // Cancellation is checked once per entry, so a large tree stops soon after ctx is done.
        if (ctx_.Done()) return Fail(ctx_.Err());
        auto mode = git_tree_entry_filemode(entry);
        if (mode == GIT_FILEMODE_TREE) {
            Tree tree;
            if (git_tree_lookup(tree.out(), repo_, git_tree_entry_id(entry)) != 0) return Fail(gitError());
            return Walk(tree.get(), realPath, name, depth);
        }
        if (mode == GIT_FILEMODE_COMMIT) return {};  // a submodule has no files here
        Blob blob;
        if (git_blob_lookup(blob.out(), repo_, git_tree_entry_id(entry)) != 0) return Fail(gitError());
        if (mode != GIT_FILEMODE_LINK) return writeFile(name, mode, blob.get());

        std::string link(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                         static_cast<std::size_t>(git_blob_rawsize(blob.get())));
        // The target is taken relative to the link's real directory: a link at "a/b" holding
        // "../c" gives "a/../c", cleaned to "c".
        auto target = common::url::CleanPath(parentDir(realPath) + "/" + link);
        if (depth >= kMaxLinkDepth) {
            return Fail(common::Errorf("max depth {} of symlinks exceeded while reading {}", kMaxLinkDepth, name));
        }
        // A cleaned target that climbs above the root or is absolute is refused.
        if (target == ".." || target.starts_with("../") || target.starts_with('/')) {
            return Fail(common::Errorf("{} ({}): the link leaves the repository", target, name));
        }
        // A link to the repository root walks the whole root tree under the link's name.
        if (target == ".") return Walk(root_, "", name, depth + 1);
        TreeEntry resolved;
        if (git_tree_entry_bypath(resolved.out(), root_, target.c_str()) != 0) {
            return Fail(common::Errorf("{} ({}): {}", target, name, gitError()));
        }
        // The resolved entry keeps the link's archive name, so a link is archived as the file or
        // directory it points to.
        return emit(resolved.get(), target, name, depth + 1);
    }

    common::Status writeFile(const std::string& name, git_filemode_t mode, git_blob* blob) {
        std::string archived = name;
        // With prefix "sub", "sub/action.yml" is archived as "action.yml"; a name equal to the
        // prefix, a single selected file, keeps its full path.
        if (prefix_ != "." && name.starts_with(prefix_ + "/")) archived = name.substr(prefix_.size() + 1);
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> header(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(header.get(), archived.c_str());
        archive_entry_set_filetype(header.get(), AE_IFREG);
        // Executable blobs get 0755 and all other files 0644; every entry is written as a regular
        // file.
        archive_entry_set_perm(header.get(), mode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0755 : 0644);
        auto size = static_cast<la_int64_t>(git_blob_rawsize(blob));
        archive_entry_set_size(header.get(), size);
        if (archive_write_header(writer_, header.get()) != ARCHIVE_OK ||
            archive_write_data(writer_, git_blob_rawcontent(blob), static_cast<std::size_t>(size)) != size) {
            const char* text = archive_error_string(writer_);
            return Fail(Error(text != nullptr ? text : "tar archive error"));
        }
        return {};
    }

    const Context& ctx_;
    git_repository* repo_;
    git_tree* root_;
    std::string prefix_;
    archive* writer_;
};

// libarchive's write callback: each block is appended to the string, so the whole archive builds
// up in memory.
la_ssize_t appendToString(archive*, void* data, const void* block, size_t size) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(block), size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

std::shared_ptr<ActionCache> actionCacheOf(Config& config) {
    // The static mutex serialises creation across threads, so each config gets one cache and later
    // calls return that same object.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (!config.ActionCache) config.ActionCache = std::make_shared<GitActionCache>(ActionCacheDir(config));
    return config.ActionCache;
}

std::string GitActionCache::RepositoryPath(const std::string& cacheDir) const {
    // One bare repository per cache directory, stored under Path with a ".git" suffix.
    return Path + "/" + safeFilename(cacheDir) + ".git";
}

common::Result<std::string> GitActionCache::Fetch(const Context& ctx, const std::string& cacheDir,
                                                  const std::string& url, const std::string& ref,
                                                  const std::string& token) {
    initLibgit2();
    auto logger = core::Logger(ctx);
    auto repoPath = RepositoryPath(cacheDir);
    auto failure = [&](std::string_view what, const Error& cause) {
        return Fail(Error::Wrap(fmt::format("{} (url {}, ref {}, repository {})", what, url, ref, repoPath), cause));
    };
    // The ref is checked before anything touches the disk or the network.
    if (!isValidRef(ref)) return failure("not a valid git reference", Error(fmt::format("'{}'", ref)));

    // Jobs that run side by side, in this process or another sharing the
    // cache, may fetch the same repository; git's lock files would fail all
    // but one of them.
    std::error_code ignored;
    // Failure is ignored here; the lock or repository creation below then reports it.
    std::filesystem::create_directories(Path, ignored);
    auto fetching = common::LockFile(ctx, repoPath + ".lock");
    if (!fetching) return failure("failed to lock the action repository", fetching.error());
    Repository repo;
    // An existing bare repository is reused; otherwise a bare one is created (the 1 passed to
    // init).
    if (git_repository_open_bare(repo.out(), repoPath.c_str()) == 0) {
        logger.Debugf("Using cached action repository {}", repoPath);
    } else {
        if (git_repository_init(repo.out(), repoPath.c_str(), 1) != 0) {
            return failure("failed to open or create the action repository", gitError());
        }
    }

    // A commit already fetched needs no network.
    git_oid id;
    // A full SHA already in the repository returns at once, with no fetch and no temporary refs.
    if (IsFullCommitSha(ref) && git_oid_fromstr(&id, ref.c_str()) == 0) {
        Commit known;
        if (git_commit_lookup(known.out(), repo.get(), &id) == 0) return oidText(id);
    }

    auto name = randomHex(12);
    if (!name) return failure("failed to name the temporary branch", name.error());
    // A fresh namespace per fetch, so the deletion at the end removes only this fetch's refs.
    const auto temporary = std::string(kTemporaryRefs) + *name;
    Remote remote;
    if (git_remote_create_anonymous(remote.out(), repo.get(), url.c_str()) != 0) {
        return failure("failed to create the remote", gitError());
    }

    std::vector<std::string> specs;
    if (IsFullCommitSha(ref)) {
        // A full SHA cannot be named in a refspec here, so every head and tag is fetched into the
        // temporary namespace, bringing the commit in if any of them reaches it; another ref
        // becomes one forced refspec such as "+v1:refs/quern-fetch/<hex>".
        specs = {"+refs/heads/*:" + temporary + "/heads/*", "+refs/tags/*:" + temporary + "/tags/*"};
    } else {
        specs = {"+" + ref + ":" + temporary};
    }
    // git_strarray needs mutable char pointers; they point into specs, which outlives the fetch.
    std::vector<char*> specPointers;
    for (auto& spec : specs) specPointers.push_back(spec.data());
    git_strarray refspecs{specPointers.data(), specPointers.size()};

    FetchCallbacks callbacks{&ctx, &token};
    git_fetch_options options{};
    git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
    options.callbacks.credentials = credentials;
    options.callbacks.transfer_progress = transferProgress;
    options.callbacks.sideband_progress = sidebandProgress;
    options.callbacks.payload = &callbacks;
    // No tags beyond the refspecs and no FETCH_HEAD, so the fetch writes refs only into the
    // temporary namespace.
    options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
    options.update_fetchhead = 0;

    logger.Infof("  ☁  git fetch '{}' # ref={} into {}", url, ref, repoPath);
    int fetched = git_remote_fetch(remote.get(), &refspecs, &options, nullptr);
    common::Result<std::string> result;
    if (fetched != 0) {
        // If ctx is done, the abort came from the progress callbacks, so the cancellation is
        // reported rather than libgit2's error.
        result = ctx.Done() ? failure("failed to fetch", ctx.Err()) : failure("failed to fetch", gitError());
    } else if (IsFullCommitSha(ref)) {
        Commit commit;
        git_oid_fromstr(&id, ref.c_str());
        if (git_commit_lookup(commit.out(), repo.get(), &id) != 0) {
            result = failure("failed to resolve", Error("no such commit in the repository"));
        } else {
            result = oidText(id);
        }
    } else {
        git_object* object = nullptr;
        // "^{commit}" peels an annotated tag down to the commit it points at.
        auto spec = temporary + "^{commit}";
        if (git_revparse_single(&object, repo.get(), spec.c_str()) != 0) {
            result = failure("failed to resolve", gitError());
        } else {
            result = oidText(*git_object_id(object));
            git_object_free(object);
        }
    }
    // The temporary refs go on every path once the fetch was tried, while the fetched objects
    // stay, so a later Fetch of the same SHA returns early.
    deleteReferences(repo.get(), temporary);
    if (result) logger.Infof("  ✅  resolved {}@{} to {}", url, ref, *result);
    return result;
}

common::Result<std::unique_ptr<common::Reader>> GitActionCache::GetTarArchive(const Context& ctx,
                                                                              const std::string& cacheDir,
                                                                              const std::string& commit,
                                                                              const std::string& includePrefix) {
    initLibgit2();
    auto repoPath = RepositoryPath(cacheDir);
    // An empty prefix means the whole tree; any leading "./" left after cleaning is stripped so
    // names compare as the walk builds them.
    auto prefix = common::url::CleanPath(includePrefix.empty() ? "." : includePrefix);
    while (prefix.starts_with("./")) prefix.erase(0, 2);
    auto failure = [&](std::string_view what, const Error& cause) {
        return Fail(Error::Wrap(fmt::format("{} (cache dir {}, commit {}, prefix {}, repository {})", what, cacheDir,
                                            commit, prefix, repoPath),
                                cause));
    };
    Repository repo;
    if (git_repository_open_bare(repo.out(), repoPath.c_str()) != 0) {
        return failure("failed to open the action repository", gitError());
    }
    git_oid id;
    Commit object;
    // commit must be the hex id of a commit already in the repository, as Fetch returns it.
    if (git_oid_fromstr(&id, commit.c_str()) != 0 || git_commit_lookup(object.out(), repo.get(), &id) != 0) {
        return failure("failed to read the commit", gitError());
    }
    Tree tree;
    if (git_commit_tree(tree.out(), object.get()) != 0) return failure("failed to read the commit's tree", gitError());

    std::string bytes;
    ArchivePtr writer(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    // With 1 byte in the last block, libarchive does not pad the final block, so the string ends
    // where the archive ends.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    // appendToString receives bytes as its client data, so everything written lands in that
    // string.
    if (archive_write_open2(writer.get(), &bytes, nullptr, appendToString, nullptr, nullptr) != ARCHIVE_OK) {
        return failure("failed to start the archive", Error(archive_error_string(writer.get())));
    }
    // The walk starts at the root with empty real and archive directories and link depth 0.
    TreeArchiver archiver(ctx, repo.get(), tree.get(), prefix, writer.get());
    if (auto status = archiver.Walk(tree.get(), "", "", 0); !status) {
        return failure("failed to list the files", status.error());
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return failure("failed to finish the archive", Error(archive_error_string(writer.get())));
    }
    // The finished archive is handed over as an in-memory reader that owns the bytes.
    return std::unique_ptr<common::Reader>(std::make_unique<common::StringReader>(std::move(bytes)));
}

}  // namespace quern::runner
