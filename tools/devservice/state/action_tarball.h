// Action tarballs as the service serves them: a gzip-compressed tar archive
// whose entries all sit below one top folder "owner-repo-sha/", packed from
// a directory or from a commit of a git repository.
#pragma once

#include <string>

#include "common/error.h"

namespace skerrow::devservice {

struct PackedAction {
    std::string Sha;      // 40 hexadecimal digits
    std::string Tarball;  // the gzip-compressed tar archive
};

// The files of dir (regular files with their modes, symbolic links as links,
// directories) below "<owner>-<repo>-<sha>/"; the sha is the SHA-1 of the
// files' names, modes and contents, so the same tree gives the same sha.
common::Result<PackedAction> PackDirectory(const std::string& dir, const std::string& owner, const std::string& repo);

// The commit ref names in the git repository at repository (with the real
// git), as `git archive` packs it below "<owner>-<repo>-<sha>/".
common::Result<PackedAction> PackGitCommit(const std::string& repository, const std::string& ref,
                                           const std::string& owner, const std::string& repo);

}  // namespace skerrow::devservice
