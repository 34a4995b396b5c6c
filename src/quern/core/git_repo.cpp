/*
 * Wraps libgit2 handles in shared pointers whose deleters are the libgit2 free functions, so
 * GitRepository, GitIndex and GitIgnorer copy cheaply and release their repository when the last
 * copy goes. Each factory first makes sure libgit2 is initialised, and libgit2 failures become
 * errors that carry libgit2's last error message. GitRepository opens a repository found at a path
 * or one of its parents, GitIndex accepts only a directory that is exactly a repository's working
 * tree, and GitIgnorer builds an empty in-memory repository whose working tree is set to a
 * directory, only to evaluate that tree's ignore rules.
 */
#include "quern/core/git_repo.h"

#include <filesystem>
#include <mutex>

#include <git2.h>
#include <git2/sys/config.h>
#include <git2/sys/repository.h>

namespace quern::core {

namespace {

void initLibgit2() {
    static std::once_flag once;
    // call_once initialises libgit2 exactly once per process, even when the factories first run on
    // several threads at the same time.
    std::call_once(once, [] { git_libgit2_init(); });
}

common::Error gitError(std::string_view what) {
    const git_error* last = git_error_last();
    // Gives "<what>: <libgit2 message>", or "unknown" after the colon when libgit2 recorded no
    // message.
    return common::Errorf("{}: {}", what, last != nullptr && last->message != nullptr ? last->message : "unknown");
}

std::shared_ptr<git_repository> ownRepository(git_repository* repo) {
    return std::shared_ptr<git_repository>(repo, git_repository_free);
}

std::string commitText(const git_oid& id) {
    // GIT_OID_HEXSZ hex digits plus the terminating NUL that git_oid_tostr writes.
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof(text), &id);
    return text;
}

}  // namespace

common::Result<GitRepository> GitRepository::Discover(const std::string& path) {
    initLibgit2();
    git_repository* raw = nullptr;
    // Flags 0 let libgit2 search the parent directories too; the error message starts with the
    // path that was searched from.
    if (git_repository_open_ext(&raw, path.c_str(), 0, nullptr) != 0) return common::Fail(gitError(path));
    GitRepository repository;
    repository.repo_ = ownRepository(raw);
    return repository;
}

common::Result<std::string> GitRepository::HeadCommit() const {
    git_object* head = nullptr;
    // The ^{commit} suffix peels HEAD to a commit, so a HEAD at an annotated tag still gives the
    // commit; an unborn HEAD fails.
    if (git_revparse_single(&head, repo_.get(), "HEAD^{commit}") != 0) return common::Fail(gitError("HEAD"));
    std::string id = commitText(*git_object_id(head));
    // The id is copied into a string first, because the object that owns it is freed here.
    git_object_free(head);
    return id;
}

common::Status GitRepository::ForEachReference(
    const std::function<bool(const std::string& name, const std::string& commit)>& visit) const {
    git_reference_iterator* raw = nullptr;
    if (git_reference_iterator_new(&raw, repo_.get()) != 0) return common::Fail(gitError("references"));
    // Frees the iterator on every return path below.
    std::unique_ptr<git_reference_iterator, decltype(&git_reference_iterator_free)> references(
        raw, git_reference_iterator_free);
    git_reference* reference = nullptr;
    // The walk ends at the first nonzero return from git_reference_next, and the result is success
    // either way.
    while (git_reference_next(&reference, references.get()) == 0) {
        // Each reference is freed when its iteration ends, including by continue and break.
        std::unique_ptr<git_reference, decltype(&git_reference_free)> owned(reference, git_reference_free);
        git_object* target = nullptr;
        // References to anything but a commit (a tagged tree) are passed by.
        if (git_reference_peel(&target, reference, GIT_OBJECT_COMMIT) != 0) continue;
        std::string commit = commitText(*git_object_id(target));
        git_object_free(target);
        // A false from visit stops the walk early; the status is still success.
        if (!visit(git_reference_name(reference), commit)) break;
    }
    return {};
}

common::Result<std::string> GitRepository::RemoteURL(const std::string& name) const {
    git_remote* remote = nullptr;
    if (git_remote_lookup(&remote, repo_.get(), name.c_str()) != 0) return common::Fail(gitError(name));
    const char* url = git_remote_url(remote);
    // A remote without a URL gives empty text; the string is copied before the remote is freed.
    std::string text = url != nullptr ? url : "";
    git_remote_free(remote);
    return text;
}

std::optional<GitIndex> GitIndex::Open(const std::string& dir) {
    initLibgit2();
    git_repository* raw = nullptr;
    // With NO_SEARCH only dir itself is tried, so a directory inside a repository's tree opens
    // nothing.
    if (git_repository_open_ext(&raw, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return std::nullopt;
    auto repo = ownRepository(raw);
    const char* workdir = git_repository_workdir(repo.get());
    std::error_code ignored;
    // Rejects a bare repository (no working tree) and a dir that opened a repository whose working
    // tree is elsewhere, for example a ".git" directory, whose working tree is its parent.
    // Canonicalisation errors are ignored.
    if (workdir == nullptr ||
        std::filesystem::weakly_canonical(workdir, ignored) != std::filesystem::weakly_canonical(dir, ignored)) {
        return std::nullopt;
    }
    git_index* index = nullptr;
    if (git_repository_index(&index, repo.get()) != 0) return std::nullopt;
    GitIndex result;
    // The repository is kept alongside the index, so it stays alive for as long as the index is
    // used.
    result.repo_ = std::move(repo);
    result.index_ = std::shared_ptr<git_index>(index, git_index_free);
    return result;
}

std::optional<std::uint32_t> GitIndex::EntryMode(const std::string& path) const {
    // Stage 0 only: entries in a merge conflict, stored at the other stages, are not found.
    const git_index_entry* entry = git_index_get_bypath(index_.get(), path.c_str(), 0);
    if (entry == nullptr) return std::nullopt;
    return entry->mode;
}

bool GitIndex::HasEntryBelow(const std::string& dir) const {
    std::size_t position = 0;
    // The added slash keeps "a/b" from matching "a/bc.txt"; git_index_find_prefix returns 0 when
    // an entry with the prefix exists.
    return git_index_find_prefix(&position, index_.get(), (dir + "/").c_str()) == 0;
}

common::Result<GitIgnorer> GitIgnorer::Load(const std::string& root) {
    initLibgit2();
    // A repository in memory whose working tree is the root: it reads the
    // tree's ignore files and nothing of an enclosing repository, of the
    // user's or of the system's configuration, and writes nothing.
    git_repository* raw = nullptr;
    if (git_repository_new(&raw) != 0) return common::Fail(gitError("create repository"));
    auto repo = ownRepository(raw);
    git_config* config = nullptr;
    // An empty configuration, so no global, system or repository configuration file is read.
    if (git_config_new(&config) != 0) return common::Fail(gitError("create configuration"));
    git_repository_set_config(repo.get(), config);
    // git_repository_set_config takes its own reference, so the local one can be released at once.
    git_config_free(config);
    // The last argument 0 means no gitlink file is written into the root.
    if (git_repository_set_workdir(repo.get(), root.c_str(), 0) != 0) return common::Fail(gitError(root));
    GitIgnorer ignorer;
    ignorer.repo_ = std::move(repo);
    return ignorer;
}

bool GitIgnorer::Match(const std::vector<std::string>& elements, bool isDir) const {
    // No elements means the root itself, which is never ignored.
    if (elements.empty()) return false;
    // git leaves its own directory out of everything; a copy of a tree keeps
    // it, as the ignore files do not name it.
    for (const auto& element : elements) {
        // A ".git" element anywhere, for example {"sub", ".git", "config"}, makes the path not
        // ignored.
        if (element == ".git") return false;
    }
    std::string path;
    for (const auto& element : elements) {
        if (!path.empty()) path += '/';
        path += element;
    }
    // The trailing slash lets directory-only rules such as "build/" match: {"out", "bin"} with
    // isDir becomes "out/bin/".
    if (isDir) path += '/';
    int ignored = 0;
    // A libgit2 failure counts as not ignored.
    return git_ignore_path_is_ignored(&ignored, repo_.get(), path.c_str()) == 0 && ignored == 1;
}

}  // namespace quern::core
