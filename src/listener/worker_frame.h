// Frames of the external worker protocol on a worker's standard input:
// message type (4 bytes, big-endian), body length (4 bytes, big-endian), body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

namespace skerrow::listener {

enum class FrameType : std::uint32_t {
    NewJob = 1,     // the body is the job request message
    CancelJob = 2,  // the body repeats the job request and is not read
};

struct Frame {
    std::uint32_t Type = 0;
    std::string Body;
};

// A body larger than this is refused before anything is allocated for it;
// job messages are far smaller.
inline constexpr std::size_t kMaxFrameBody = 64 * 1024 * 1024;

// Reads one frame from fd. Errors name the part that failed:
// "io.ReadFull message type: EOF", "io.ReadFull message length: unexpected EOF",
// "io.ReadFull stdin: ...".
common::Result<Frame> ReadFrame(int fd);

std::string EncodeFrame(FrameType type, std::string_view body);

// Writes one frame to fd, which is made non-blocking: while the reader takes
// nothing (a full pipe), it waits for room and gives up with an error as
// soon as stop ends (the reader is gone, the job was cancelled), so that a
// reader that stops reading never holds the writer.
common::Status WriteFrame(int fd, FrameType type, std::string_view body, const common::Context& stop);

}  // namespace skerrow::listener
