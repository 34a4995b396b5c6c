#include "common/file_lock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>

#include "common/fs.h"

namespace common {

namespace {

// How often a waiting lock is tried again; a fetch or an unpacking it waits
// for takes far longer.
constexpr auto kRetry = std::chrono::milliseconds(50);

}  // namespace

Result<UniqueFd> LockFile(const Context& ctx, const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return Fail(PathError("open", path, errno));
    for (;;) {
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0) return file;
        if (errno != EWOULDBLOCK && errno != EINTR) return Fail(PathError("lock", path, errno));
        if (!ctx.WaitFor(kRetry)) return Fail(ctx.Err());
    }
}

}  // namespace common
