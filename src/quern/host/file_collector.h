// Walks a directory tree and hands every file and symbolic link to a handler
// (a tar archive, another directory), honouring a git repository's index
// and ignore rules: tracked files are always taken, and submodules are
// walked as trees of their own.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/io.h"
#include "quern/core/git_repo.h"

namespace quern::host {

// Receives each collected file: its name relative to the destination, its
// information (lstat), a link's target (empty for a regular file), and the
// contents of a regular file (nullptr for a link).
class FileHandler {
public:
    virtual ~FileHandler() = default;
    virtual common::Status WriteFile(const std::string& name, const struct stat& info, const std::string& linkName,
                                     common::Reader* contents) = 0;
};

struct FileCollector {
    // Ignore rules rooted at SrcPath; none: nothing is ignored.
    const core::GitIgnorer* Ignorer = nullptr;
    // The root of the walk.
    std::string SrcPath;
    // Removed from every walked path to form the names given to the handler.
    std::string SrcPrefix;
    FileHandler* Handler = nullptr;

    // Walks SrcPath depth first in lexical order without following links.
    // Stops at the first walk, open, readlink or handler error; cancellation
    // shows as "copy cancelled".
    common::Status Collect(const common::Context& ctx) const;
};

}  // namespace quern::host
