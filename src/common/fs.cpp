/*
 * Wraps raw POSIX calls for whole-file reading, atomic replacement and removal, turning each
 * failure into a PathError with the operation, path and system message. WriteFileAtomic writes to
 * a randomly named sibling, syncs, closes and renames it over the target, and unlinks the sibling
 * on any failure once it exists.
 */
#include "common/fs.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace common {

Error PathError(std::string_view op, std::string_view path, int errnum) {
    std::string reason = std::strerror(errnum);
    // Only the first letter is lower-cased, so "No such file or directory" reads "no such file or
    // directory" after the colon.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    auto text = fmt::format("{} {}: {}", op, path, reason);
    return Error(std::move(text), errnum == ENOENT ? ErrorKind::NotExist : ErrorKind::Other);
}

Result<std::string> ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(PathError("open", path, errno));
    std::string data;
    char buffer[65536];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which can overwrite it.
            int errnum = errno;
            ::close(fd);
            return Fail(PathError("read", path, errnum));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

namespace {

Status writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(PathError("write", path, errno));
        }
        // write may take fewer bytes than asked; the rest goes on the next pass.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    // One generator per thread, so concurrent writers draw names without a lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temp;
    int fd = -1;
    // O_EXCL makes a name already in use fail with EEXIST, which draws a new name; up to 100 names
    // are tried.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = fmt::format("{}.tmp{:016x}", path, random());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return Fail(PathError("open", temp, errno));
    }
    if (fd < 0) return Fail(PathError("open", temp, EEXIST));
    auto status = writeAll(fd, data, temp);
    if (status && ::fsync(fd) != 0) status = Fail(PathError("sync", temp, errno));
    // close runs even after a failed write or sync, but its own failure is reported only when
    // nothing failed before, so the first error wins.
    if (::close(fd) != 0 && status) status = Fail(PathError("close", temp, errno));
    if (status && ::rename(temp.c_str(), path.c_str()) != 0) status = Fail(PathError("rename", path, errno));
    // The sibling is removed on every failure, including a failed rename, so no temporary file is
    // left beside path.
    if (!status) ::unlink(temp.c_str());
    return status;
}

Status RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return Fail(PathError("remove", path, errno));
    return {};
}

}  // namespace common
