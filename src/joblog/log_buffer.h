// Log text waiting for its upload: kept in memory up to a bound, beyond it
// in a temporary file that has no name (unlinked at once, so it goes with
// the process however the job ends). A long log does not fill memory. A
// slice of the text (a record's part of the job log) is taken without a
// second copy of what the file holds.
//
// The text that goes to the file is written by a task of its own while the
// next text gathers in memory (one write at a time), so the task that logs
// does not wait for the disk; the readers and the next spill wait for the
// write in progress. A buffer is used by one task at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "common/io.h"
#include "common/unique_fd.h"

namespace skerrow::joblog {

// How much text a buffer keeps in memory before it moves to a file.
inline constexpr std::size_t kLogBufferMemoryLimit = 4 * 1024 * 1024;
// How much text a buffer keeps in memory when the file cannot be written.
inline constexpr std::size_t kLogBufferFallbackLimit = 16 * 1024 * 1024;

class LogBuffer;

// A part of a buffer's text, as it was when taken, whatever the buffer does
// next: the file's part is read from the file (kept open by the slice), the
// part in memory was copied. Text of the part that was dropped is replaced
// by one line that says how many bytes went.
class LogSlice {
public:
    std::size_t Size() const { return fileEnd_ - fileBegin_ + memory_.size(); }
    // The part held in memory.
    std::size_t MemorySize() const { return memory_.size(); }
    // A reader of the whole slice, in order; a slice may be read by several
    // readers, one after another, while the buffer goes on.
    common::Result<std::unique_ptr<common::Reader>> NewReader() const;

private:
    friend class LogBuffer;
    std::shared_ptr<const common::UniqueFd> file_;
    std::size_t fileBegin_ = 0;
    std::size_t fileEnd_ = 0;
    std::string memory_;
};

class LogBuffer {
public:
    // directory: where the file goes; "" for the system's temporary directory.
    explicit LogBuffer(std::string directory = "", std::size_t memoryLimit = kLogBufferMemoryLimit,
                       std::size_t fallbackLimit = kLogBufferFallbackLimit);
    // Moving waits for the write in progress of both.
    LogBuffer(LogBuffer&& other) noexcept;
    LogBuffer& operator=(LogBuffer&& other) noexcept;
    ~LogBuffer() = default;

    // Takes the text. When the file cannot be written (a full disk, no
    // temporary directory), the text stays in memory up to fallbackLimit;
    // past it the oldest whole lines in memory go, down to half of it, and
    // one line in their place says how many bytes were dropped.
    void Append(std::string_view text);
    std::size_t Size() const { return fileSize_ + writing_.size() + memory_.size(); }
    // The part of the text held in memory (the write in progress included).
    std::size_t MemorySize() const { return writing_.size() + memory_.size(); }
    bool Empty() const { return Size() == 0; }
    // The number of bytes appended since the buffer was made or cleared
    // (dropped bytes count): the offset at which the next text begins.
    std::size_t End() const { return appended_; }
    // The text appended from offset from (an End() of before) to now. Waits
    // for the write in progress.
    LogSlice Slice(std::size_t from) const;
    // A reader of the whole text, in order, for an upload that need not
    // hold it in memory (once the write in progress is done). The buffer
    // must not change while it is read.
    common::Result<std::unique_ptr<common::Reader>> NewReader() const;
    void Clear();

private:
    void spill();
    // Waits for the write in progress: its text counts as the file's, or,
    // when it could not be written, goes back before the text in memory.
    void settle() const;
    void dropOldest() const;

    std::string directory_;
    std::size_t memoryLimit_;
    std::size_t fallbackLimit_;
    // Changed by settle() too, which readers call.
    mutable std::string memory_;        // the text after what the file holds and writing_
    mutable std::size_t noteSize_ = 0;  // the note of dropped text at the front of memory_
    mutable std::size_t dropped_ = 0;   // bytes dropped since the last Clear
    std::size_t appended_ = 0;
    // Shared with the slices that read from it; a new one after Clear.
    std::shared_ptr<const common::UniqueFd> file_;
    mutable std::size_t fileSize_ = 0;  // the file holds the text from offset 0 to here
    mutable bool fileFailed_ = false;
    // The write in progress: its text, whether it succeeded (set by the
    // writer before it ends) and the writer, last so that it ends first.
    mutable std::string writing_;
    mutable bool written_ = false;
    mutable std::jthread writer_;
};

}  // namespace skerrow::joblog
