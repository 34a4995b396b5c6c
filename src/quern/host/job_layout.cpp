/*
 * Builds a job's directory tree on the host, returns a HostEnvironment whose paths point into it,
 * and sweeps away job directories that a crashed process left behind. When no name is configured,
 * NewHostEnvironment picks a random 16-hex-digit name and creates the private subdirectories. For
 * a random name with AutoRemove, it also holds an exclusive flock on a lock file inside the
 * directory. The CleanUp closure keeps that lock open until the directory is deleted.
 * RemoveStaleJobDirectories relies on this: if it can take a directory's lock, no living process
 * owns that directory, and it removes it.
 */
#include "quern/host/job_layout.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "common/fs.h"
#include "common/openssl_error.h"
#include "common/unique_fd.h"

namespace quern::host {

namespace {

constexpr std::size_t kRandomNameLength = 16;
// The lock of a job directory; it takes its name only once it is locked.
constexpr std::string_view kLockFile = "job.lock";
constexpr std::string_view kNewLockFile = "job.lock.new";

// Each of the 8 random bytes becomes two lower-case hex digits, so byte 0x0a gives "0a". The name
// therefore always has kRandomNameLength characters and passes isRandomName.
common::Result<std::string> randomName() {
    unsigned char bytes[kRandomNameLength / 2];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return common::Fail(common::OpenSSLError("random job directory name"));
    std::string name;
    for (auto byte : bytes) name += fmt::format("{:02x}", byte);
    return name;
}

// The stale sweep considers only names of the exact form randomName makes; a configured name such
// as "build" never matches.
bool isRandomName(std::string_view name) {
    return name.size() == kRandomNameLength && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A directory readable by its owner only; one that exists stays as it is.
common::Status makePrivateDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return common::Fail(common::PathError("mkdir", dir, errno));
    return {};
}

// Creates the job directory's lock, locked: it is made under another name
// and renamed once locked, so that nobody finds it unlocked meanwhile.
common::Result<common::UniqueFd> lockJobDirectory(const std::string& jobDir) {
    auto fresh = jobDir + "/" + std::string(kNewLockFile);
    // O_EXCL fails if a job.lock.new is already present, and O_NOFOLLOW refuses a symlink under
    // that name.
    common::UniqueFd lock(::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return common::Fail(common::PathError("create", fresh, errno));
    // Non-blocking, so a lock that another process already holds fails at once instead of waiting.
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) return common::Fail(common::PathError("lock", fresh, errno));
    auto path = jobDir + "/" + std::string(kLockFile);
    if (::rename(fresh.c_str(), path.c_str()) != 0) return common::Fail(common::PathError("rename", fresh, errno));
    return lock;
}

}  // namespace

common::Result<std::shared_ptr<HostEnvironment>> NewHostEnvironment(const JobLayout& layout) {
    std::string jobDir = layout.JobDir;
    const bool random = jobDir.empty();
    if (random) {
        auto name = randomName();
        if (!name) return common::Fail(name.error());
        jobDir = *name;
    }
    // A relative name, which includes every random one, is placed below CacheDir; "job1" with
    // CacheDir "/c" gives "/c/job1".
    if (!jobDir.starts_with('/')) jobDir = layout.CacheDir + "/" + jobDir;

    auto env = std::make_shared<HostEnvironment>();
    env->Path = jobDir + "/hostexecutor";
    env->TmpDir = jobDir + "/tmp";
    env->ToolCache = layout.CacheDir + "/tool_cache";
    env->Workdir = layout.Workdir;
    env->QuernPath = jobDir + "/quern";
    env->StdOut = layout.StdOut;
    std::error_code failed;
    auto parent = std::filesystem::path(jobDir).parent_path();
    // Only the parent chain is created with default permissions. The job directory is then made
    // 0700 before its three subdirectories, so the loop order matters.
    std::filesystem::create_directories(parent, failed);
    if (failed) return common::Fail(common::PathError("mkdir", parent.string(), failed.value()));
    for (const auto& dir : {jobDir, env->QuernPath, env->Path, env->TmpDir}) {
        if (auto made = makePrivateDirectory(dir); !made) return common::Fail(made.error());
    }
    std::shared_ptr<common::UniqueFd> lock;
    if (random && layout.AutoRemove) {
        auto locked = lockJobDirectory(jobDir);
        if (!locked) return common::Fail(locked.error());
        lock = std::make_shared<common::UniqueFd>(std::move(*locked));
    }
    // The lock is let go once the directory is gone (or with the
    // environment).
    env->CleanUp = [jobDir, lock]() mutable {
        std::error_code ignored;
        // Errors from remove_all are ignored. The lock is released only afterwards, so the sweep
        // cannot take it while files still remain.
        std::filesystem::remove_all(jobDir, ignored);
        lock.reset();
    };
    return env;
}

StaleJobDirectories RemoveStaleJobDirectories(const std::string& cacheDir) {
    StaleJobDirectories result;
    std::error_code failed;
    // Iteration stops at the first error from opening or advancing the directory; a missing
    // cacheDir gives an empty result.
    for (std::filesystem::directory_iterator it(cacheDir, failed), end; !failed && it != end; it.increment(failed)) {
        const auto name = it->path().filename().string();
        if (!isRandomName(name)) continue;
        const auto dir = it->path().string();
        struct stat info {};
        // lstat rather than stat, so a symlink named like a job directory is skipped instead of
        // followed.
        if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        auto lockPath = dir + "/" + std::string(kLockFile);
        common::UniqueFd lock(::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // A directory with only job.lock.new, which is still being set up, has no job.lock and is
        // skipped.
        if (!lock || ::fstat(lock.Get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Held by the process whose job uses the directory.
        if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code removeFailed;
        std::filesystem::remove_all(dir, removeFailed);
        if (removeFailed) result.Failures.push_back(common::PathError("remove", dir, removeFailed.value()));
        else result.Removed.push_back(dir);
    }
    return result;
}

}  // namespace quern::host
