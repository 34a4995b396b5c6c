/*
 * Resolves a program name to a path the way a shell search would, but using the PATH from the
 * given EnvMap; findExecutable does the checks on each candidate.
 */
#include "quern/host/look_path.h"

#include <cerrno>
#include <sys/stat.h>

#include "common/fs.h"
#include "common/strings.h"

namespace quern::host {

namespace {

common::Status findExecutable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return common::Fail(common::PathError("stat", path, errno));
    if (S_ISDIR(info.st_mode)) return common::Fail(common::Error("is a directory"));
    // Any one of the owner, group or other execute bits is enough; whether this process may
    // actually run the file is not checked.
    if ((info.st_mode & 0111) == 0) return common::Fail(common::Error("permission denied"));
    return {};
}

}  // namespace

common::Result<std::string> LookPath2(std::string_view file, const EnvMap& env) {
    if (file.find('/') != std::string_view::npos) {
        std::string path(file);
        if (auto status = findExecutable(path); !status) return common::Fail(status.error());
        return path;
    }
    auto found = env.find("PATH");
    if (found != env.end() && !found->second.empty()) {
        for (const auto& dir : common::SplitString(found->second, ":")) {
            auto path = (dir.empty() ? std::string(".") : dir) + "/" + std::string(file);
            // The failures of individual candidates are discarded, and only the generic not-found
            // error is returned.
            if (findExecutable(path)) return path;
        }
    }
    return common::Fail(common::Error("executable file not found in $PATH", common::ErrorKind::NotExist));
}

}  // namespace quern::host
