// Fuzzes the worker's frame reader with arbitrary input on a pipe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "listener/worker_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 60000) return 0;  // stays within one pipe buffer
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fds[1]);
    std::size_t consumed = 0;
    for (;;) {
        auto frame = skerrow::listener::ReadFrame(fds[0]);
        if (!frame) break;
        consumed += 8 + frame->Body.size();
        if (consumed > size) std::abort();
    }
    ::close(fds[0]);
    return 0;
}
