/*
 * Wraps libgit2 for two lookups. GitIndex reads a repository's index to give a tracked path's mode
 * and to tell whether any entry lies under a directory. GitIgnorer answers whether a path below a
 * root is ignored. Open and Load initialise libgit2 once per process before their first call into
 * it. Both types hold their repository through a shared_ptr with git_repository_free as deleter,
 * so copies share one handle.
 */
#include "quern/host/git_repo.h"

#include <filesystem>
#include <mutex>

#include <git2.h>
#include <git2/sys/config.h>
#include <git2/sys/repository.h>

namespace quern::host {

namespace {

// std::call_once makes concurrent first callers wait for a single git_libgit2_init.
void initLibgit2() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

// Turns libgit2's last error text into the message, falling back to "unknown" when there is none.
common::Error gitError(std::string_view what) {
    const git_error* last = git_error_last();
    return common::Errorf("{}: {}", what, last != nullptr && last->message != nullptr ? last->message : "unknown");
}

std::shared_ptr<git_repository> ownRepository(git_repository* repo) {
    return std::shared_ptr<git_repository>(repo, git_repository_free);
}

}  // namespace

std::optional<GitIndex> GitIndex::Open(const std::string& dir) {
    initLibgit2();
    git_repository* raw = nullptr;
    // GIT_REPOSITORY_OPEN_NO_SEARCH stops libgit2 from climbing to an enclosing repository, so a
    // plain subdirectory gives nullopt.
    if (git_repository_open_ext(&raw, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return std::nullopt;
    auto repo = ownRepository(raw);
    const char* workdir = git_repository_workdir(repo.get());
    std::error_code ignored;
    // The canonical comparison rejects a repository whose working tree is not dir itself, as is a
    // bare one, which has no working directory.
    if (workdir == nullptr ||
        std::filesystem::weakly_canonical(workdir, ignored) != std::filesystem::weakly_canonical(dir, ignored)) {
        return std::nullopt;
    }
    git_index* index = nullptr;
    if (git_repository_index(&index, repo.get()) != 0) return std::nullopt;
    GitIndex result;
    result.repo_ = std::move(repo);
    result.index_ = std::shared_ptr<git_index>(index, git_index_free);
    return result;
}

std::optional<std::uint32_t> GitIndex::EntryMode(const std::string& path) const {
    // Only stage 0 is looked up, so entries held only at conflict stages count as untracked.
    const git_index_entry* entry = git_index_get_bypath(index_.get(), path.c_str(), 0);
    if (entry == nullptr) return std::nullopt;
    return entry->mode;
}

bool GitIndex::HasEntryBelow(const std::string& dir) const {
    std::size_t position = 0;
    // The trailing "/" keeps "src" from matching "srcfoo/x"; a result of 0 means some entry starts
    // with the prefix.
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
    if (git_config_new(&config) != 0) return common::Fail(gitError("create configuration"));
    git_repository_set_config(repo.get(), config);
    // The configuration is released right after it is attached, and the repository keeps its own
    // reference.
    git_config_free(config);
    if (git_repository_set_workdir(repo.get(), root.c_str(), 0) != 0) return common::Fail(gitError(root));
    GitIgnorer ignorer;
    ignorer.repo_ = std::move(repo);
    return ignorer;
}

bool GitIgnorer::Match(const std::vector<std::string>& elements, bool isDir) const {
    // The walk's root (no elements) is never ignored.
    if (elements.empty()) return false;
    // git leaves its own directory out of everything; a copy of a tree keeps
    // it, as the ignore files do not name it.
    for (const auto& element : elements) {
        if (element == ".git") return false;
    }
    std::string path;
    for (const auto& element : elements) {
        if (!path.empty()) path += '/';
        path += element;
    }
    // The trailing "/" lets directory-only patterns such as "build/" match.
    if (isDir) path += '/';
    int ignored = 0;
    // When libgit2 fails, the path counts as not ignored and is copied.
    return git_ignore_path_is_ignored(&ignored, repo_.get(), path.c_str()) == 0 && ignored == 1;
}

}  // namespace quern::host
