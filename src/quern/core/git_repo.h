// What the engine needs of git (libgit2): a repository's head, references
// and remotes; its index, to take tracked files and find submodules; and the
// ignore rules of a tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

struct git_repository;
struct git_index;

namespace quern::core {

// A repository found at a path or in one of its parents. A linked worktree
// reads the references it shares with its main repository there.
class GitRepository {
public:
    static common::Result<GitRepository> Discover(const std::string& path);

    // The commit HEAD resolves to: 40 lower-case hexadecimal digits.
    common::Result<std::string> HeadCommit() const;
    // Calls visit with every reference's name and the commit it leads to
    // (through annotated tags), until visit returns false.
    common::Status ForEachReference(
        const std::function<bool(const std::string& name, const std::string& commit)>& visit) const;
    // The first URL of the remote: an error when there is no such remote,
    // empty text when it has no URL.
    common::Result<std::string> RemoteURL(const std::string& name) const;

private:
    std::shared_ptr<git_repository> repo_;
};

// The index of the repository whose working tree is exactly a directory.
class GitIndex {
public:
    // Nothing when dir is not the working tree of a repository (or its index
    // cannot be read).
    static std::optional<GitIndex> Open(const std::string& dir);

    // The mode of the entry at path ("a/b.txt"), if the index has one.
    std::optional<std::uint32_t> EntryMode(const std::string& path) const;
    // Whether any entry lies below the directory dir ("a/b").
    bool HasEntryBelow(const std::string& dir) const;

private:
    std::shared_ptr<git_repository> repo_;
    std::shared_ptr<git_index> index_;
};

// The ".gitignore" files of a tree, rooted at the tree (not at an enclosing
// repository): nested files apply below their directory, later rules and
// negations as git does.
class GitIgnorer {
public:
    static common::Result<GitIgnorer> Load(const std::string& root);

    // Whether the path (its elements below the root) is ignored.
    bool Match(const std::vector<std::string>& elements, bool isDir) const;

private:
    std::shared_ptr<git_repository> repo_;
};

// The index mode of a submodule (a commit in the tree).
inline constexpr std::uint32_t kGitSubmoduleMode = 0160000;

}  // namespace quern::core
