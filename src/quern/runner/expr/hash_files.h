// hashFiles(): one SHA-256 digest over the files of the workspace that
// glob patterns match.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "quern/expr/value.h"

namespace quern::runner {

// The digest of the files matched by the patterns (one per line of each
// argument; "!" excludes, the last pattern that matches a path decides; "**"
// spans directories; a match of a directory takes everything below it),
// walked depth first with the names of each directory in byte order, so
// the result does not depend on the file system's listing order. Only
// regular files below the workspace count; broken links are passed by, and
// links are followed only after a first argument "--follow-symbolic-links"
// (any case). The digest is the SHA-256 of the files' SHA-256 digests, in
// lower-case hex; empty when nothing matches or when ctx ends (the call has
// 60 seconds). Any other first argument beginning with "--" fails with
// "invalid glob option <arg>, available option: '--follow-symbolic-links'".
common::Result<std::string> HashFiles(const common::Context& ctx, const std::string& workspace,
                                      const std::vector<std::string>& args);

// HashFiles bound to a context and a workspace, for the interpreter.
std::function<common::Result<expr::Value>(const std::vector<std::string>&)> hashFilesFunction(
    const common::Context& ctx, std::string workspace);

}  // namespace quern::runner
