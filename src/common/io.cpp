/*
 * Implements the in-memory and file readers: each Read copies at most the buffer's size and gives
 * 0 only at the end of the data.
 */
#include "common/io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/fs.h"

namespace common {

Result<std::size_t> StringReader::Read(std::span<char> buffer) {
    // offset_ never passes data_.size(), so once all is read n is 0, which marks the end.
    auto n = std::min(buffer.size(), data_.size() - offset_);
    std::memcpy(buffer.data(), data_.data() + offset_, n);
    offset_ += n;
    return n;
}

Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(PathError("open", path, errno));
    return std::unique_ptr<FileReader>(new FileReader(fd, path));
}

FileReader::~FileReader() { ::close(fd_); }

Result<std::size_t> FileReader::Read(std::span<char> buffer) {
    for (;;) {
        auto n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // A read cut short by a signal is retried; other errors name the path.
        if (errno != EINTR) return Fail(PathError("read", path_, errno));
    }
}

}  // namespace common
