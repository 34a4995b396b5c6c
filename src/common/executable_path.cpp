/*
 * Turns the platform lookup of the running program's path into a Result, naming the failure by
 * errno.
 */
#include "common/executable_path.h"

#include "common/executable_path_platform.h"
#include "common/fs.h"

namespace common {

Result<std::string> ExecutablePath() {
    auto path = platform::executablePath();
    if (path.empty()) return Fail(PathError("find", "the running program's file", errno));
    return path;
}

}  // namespace common
