// A reader fed by a producer that runs on its own thread: the producer
// writes bytes into a bounded buffer, the reader takes them out. Bytes flow
// as they are made; the producer waits while the buffer is full.
//
//     PipeReader tar([path](const Writer& write) { return streamArchive(path, write); });
//     ... tar.Read(buffer) ...  // the producer's error, once its bytes are read
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/io.h"

namespace common {

class PipeReader : public Reader {
public:
    // Gives everything it writes, then ends with its status: an error
    // reaches the reader after the bytes written before it.
    using Producer = std::function<Status(const Writer& write)>;

    // Starts the producer's thread.
    explicit PipeReader(Producer producer, std::size_t capacity = 256 * 1024);
    // Closes the reading end (a producer still writing gets an error from
    // its next write) and joins the producer's thread.
    ~PipeReader() override;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Waits for bytes; 0 once the producer ended well and everything was
    // read, its error once it failed and the bytes before were read.
    Result<std::size_t> Read(std::span<char> buffer) override;

private:
    Status write(std::string_view bytes);

    std::mutex mu_;
    std::condition_variable changed_;
    std::string buffer_;          // guarded by mu_
    std::size_t capacity_;        // bytes buffer_ holds at most
    bool ended_ = false;          // guarded by mu_: the producer returned
    std::optional<Error> error_;  // guarded by mu_: what it returned
    bool closed_ = false;         // guarded by mu_: the reader went
    std::jthread producer_;       // last: it starts once the rest is ready
};

}  // namespace common
