/*
 * Runs a producer on its own thread and lets the owner read its bytes through a bounded buffer.
 * The producer's write callback blocks while the buffer is full, and Read blocks while it is empty
 * and the producer has not ended. One mutex and condition variable cover buffer_, ended_, closed_
 * and error_. Every change notifies all waiters.
 */
#include "common/pipe_reader.h"

#include <algorithm>
#include <cstring>

namespace common {

// A capacity of at least 1 lets write always make progress.
PipeReader::PipeReader(Producer producer, std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
    producer_ = std::jthread([this, producer = std::move(producer)] {
        auto status = producer([this](std::string_view bytes) { return write(bytes); });
        std::lock_guard lock(mu_);
        ended_ = true;
        // The error is stored here, but Read reports it only after every buffered byte has been
        // read.
        if (!status) error_ = status.error();
        changed_.notify_all();
    });
}

PipeReader::~PipeReader() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        changed_.notify_all();
    }
    // Setting closed_ first makes a blocked write fail, so the producer can return and join does
    // not hang.
    if (producer_.joinable()) producer_.join();
}

Status PipeReader::write(std::string_view bytes) {
    std::unique_lock lock(mu_);
    while (!bytes.empty()) {
        changed_.wait(lock, [this] { return closed_ || buffer_.size() < capacity_; });
        if (closed_) return Fail("the reading end of the pipe is closed");
        // Fills only the free space, e.g. with capacity 4, 1 byte buffered and 10 to write, 3 go
        // in and the rest wait for reads.
        auto n = std::min(bytes.size(), capacity_ - buffer_.size());
        buffer_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        changed_.notify_all();
    }
    return {};
}

Result<std::size_t> PipeReader::Read(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return !buffer_.empty() || ended_; });
    // Buffered data is always served before the end or an error is reported; 0 means a clean end.
    if (buffer_.empty()) {
        if (error_) return Fail(*error_);
        return 0;
    }
    auto n = std::min(buffer.size(), buffer_.size());
    std::memcpy(buffer.data(), buffer_.data(), n);
    buffer_.erase(0, n);
    changed_.notify_all();
    return n;
}

}  // namespace common
