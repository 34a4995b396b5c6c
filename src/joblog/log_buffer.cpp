#include "joblog/log_buffer.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace skerrow::joblog {

namespace {

std::string droppedNote(std::size_t bytes) {
    return fmt::format("[{} bytes of this log were dropped: it could not be written to disk]\n", bytes);
}

// The size up to which a buffer's memory grows as a string does.
constexpr std::size_t kSmallLog = 64 * 1024;

common::UniqueFd openUnnamedFile(const std::string& directory) {
    std::error_code ec;
    std::string dir = directory.empty() ? std::filesystem::temp_directory_path(ec).string() : directory;
    if (dir.empty()) dir = "/tmp";
    std::string pattern = dir + "/skerrow-log-XXXXXX";
    common::UniqueFd fd(::mkstemp(pattern.data()));
    if (fd) ::unlink(pattern.c_str());
    return fd;
}

bool writeAll(int fd, std::string_view text, off_t offset) {
    while (!text.empty()) {
        ssize_t n = ::pwrite(fd, text.data(), text.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

}  // namespace

LogBuffer::LogBuffer(std::string directory, std::size_t memoryLimit, std::size_t fallbackLimit)
    : directory_(std::move(directory)), memoryLimit_(memoryLimit), fallbackLimit_(fallbackLimit) {}

LogBuffer::LogBuffer(LogBuffer&& other) noexcept
    : memoryLimit_(other.memoryLimit_), fallbackLimit_(other.fallbackLimit_) {
    *this = std::move(other);
}

LogBuffer& LogBuffer::operator=(LogBuffer&& other) noexcept {
    if (this == &other) return *this;
    settle();
    other.settle();
    directory_ = std::move(other.directory_);
    memoryLimit_ = other.memoryLimit_;
    fallbackLimit_ = other.fallbackLimit_;
    memory_ = std::move(other.memory_);
    writing_ = std::move(other.writing_);  // settled: empty, with the memory of the last write
    noteSize_ = std::exchange(other.noteSize_, 0);
    dropped_ = std::exchange(other.dropped_, 0);
    appended_ = std::exchange(other.appended_, 0);
    file_ = std::move(other.file_);
    fileSize_ = std::exchange(other.fileSize_, 0);
    fileFailed_ = std::exchange(other.fileFailed_, false);
    return *this;
}

void LogBuffer::Append(std::string_view text) {
    // A log that outgrows a small buffer gets the room of a whole half at
    // once: growing by doubling would copy it, and touch fresh pages, again
    // and again.
    if (memory_.size() + text.size() > memory_.capacity() && memory_.size() >= kSmallLog) {
        memory_.reserve(std::max(memory_.size() + text.size(), memoryLimit_ / 2 + memoryLimit_ / 8));
    }
    memory_.append(text);
    appended_ += text.size();
    // Half the bound gathers while the other half is being written.
    if (memory_.size() > memoryLimit_ / 2 && !fileFailed_) spill();
    if (fileFailed_ && memory_.size() > fallbackLimit_) dropOldest();
}

void LogBuffer::dropOldest() const {
    // Whole lines go: the cut moves on past the next line feed (a text
    // without one goes whole).
    std::size_t cut = memory_.size() - fallbackLimit_ / 2;
    if (cut <= noteSize_) cut = noteSize_ + 1;
    auto feed = memory_.find('\n', cut == 0 ? 0 : cut - 1);
    cut = feed == std::string::npos ? memory_.size() : feed + 1;
    dropped_ += cut - noteSize_;
    auto note = droppedNote(dropped_);
    memory_.replace(0, cut, note);
    noteSize_ = note.size();
}

void LogBuffer::spill() {
    settle();
    if (fileFailed_) return;
    if (!file_) {
        if (auto fd = openUnnamedFile(directory_)) file_ = std::make_shared<const common::UniqueFd>(std::move(fd));
    }
    if (!file_) {
        // No temporary directory: keep the rest in memory.
        fileFailed_ = true;
        return;
    }
    // The two halves trade places: the text gathered is written, and the
    // next text gathers in the memory of the last write, already paged in.
    std::swap(writing_, memory_);
    writer_ = std::jthread([this, fd = file_->Get(), offset = static_cast<off_t>(fileSize_)] {
        written_ = writeAll(fd, writing_, offset);
    });
}

void LogBuffer::settle() const {
    if (!writer_.joinable()) return;
    writer_.join();
    if (written_) {
        fileSize_ += writing_.size();
        writing_.clear();
        return;
    }
    // A full disk: keep the rest in memory.
    (void)::ftruncate(file_->Get(), static_cast<off_t>(fileSize_));
    fileFailed_ = true;
    memory_.insert(0, std::exchange(writing_, std::string()));
    if (memory_.size() > fallbackLimit_) dropOldest();
}

namespace {

// Reads a part of the file (from fileBegin to fileSize), then the text in
// memory.
class LogBufferReader : public common::Reader {
public:
    LogBufferReader(int fd, std::size_t fileBegin, std::size_t fileSize, std::string_view memory)
        : fd_(fd), fileSize_(fileSize), memory_(memory), offset_(fileBegin) {}

    common::Result<std::size_t> Read(std::span<char> buffer) override {
        if (offset_ < fileSize_) {
            auto want = std::min(buffer.size(), fileSize_ - offset_);
            ssize_t n;
            do {
                n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(offset_));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return common::Fail(common::Errorf("cannot read the buffered log: {}", std::strerror(errno)));
            offset_ += static_cast<std::size_t>(n);
            return static_cast<std::size_t>(n);
        }
        auto inMemory = offset_ - fileSize_;
        auto n = std::min(buffer.size(), memory_.size() - inMemory);
        std::copy_n(memory_.data() + inMemory, n, buffer.data());
        offset_ += n;
        return n;
    }

private:
    int fd_;
    std::size_t fileSize_;
    std::string_view memory_;
    std::size_t offset_;
};

}  // namespace

common::Result<std::unique_ptr<common::Reader>> LogBuffer::NewReader() const {
    settle();
    return std::unique_ptr<common::Reader>(std::make_unique<LogBufferReader>(file_ ? file_->Get() : -1, 0, fileSize_,
                                                                             memory_));
}

LogSlice LogBuffer::Slice(std::size_t from) const {
    settle();
    LogSlice slice;
    if (from < fileSize_) {
        slice.file_ = file_;
        slice.fileBegin_ = from;
        slice.fileEnd_ = fileSize_;
    }
    // memory_ holds the note of dropped text, then the text from offset
    // memoryBegin on.
    auto memoryBegin = fileSize_ + dropped_;
    auto begin = std::max(from, fileSize_);
    if (begin < memoryBegin) {
        slice.memory_ = droppedNote(memoryBegin - begin);
        begin = memoryBegin;
    }
    slice.memory_.append(std::string_view(memory_).substr(std::min(noteSize_ + (begin - memoryBegin), memory_.size())));
    return slice;
}

common::Result<std::unique_ptr<common::Reader>> LogSlice::NewReader() const {
    return std::unique_ptr<common::Reader>(std::make_unique<LogBufferReader>(file_ ? file_->Get() : -1, fileBegin_,
                                                                             fileEnd_, memory_));
}

void LogBuffer::Clear() {
    settle();
    memory_.clear();
    noteSize_ = 0;
    dropped_ = 0;
    memory_.shrink_to_fit();
    writing_.shrink_to_fit();
    // Slices may still read the old file; the next spill makes a new one.
    file_.reset();
    appended_ = 0;
    fileSize_ = 0;
    fileFailed_ = false;
}

}  // namespace skerrow::joblog
