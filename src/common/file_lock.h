// An exclusive lock on a file, held by several threads or processes one at a
// time (flock(2)): the way to keep two runs from working on one shared
// directory at once.
#pragma once

#include <string>

#include "common/context.h"
#include "common/error.h"
#include "common/unique_fd.h"

namespace common {

// Opens path (created 0600 when missing) and takes its exclusive lock,
// waiting for whoever holds it, until ctx ends (then the context's error).
// The lock is released when the returned descriptor is closed. Errors name
// the path.
Result<UniqueFd> LockFile(const Context& ctx, const std::string& path);

}  // namespace common
