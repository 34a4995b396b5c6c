/*
 * Reads and writes the length-prefixed frames handed to an external worker on its standard input.
 * ReadFrame reads two big-endian 32-bit words, refuses a length above kMaxFrameBody, then reads
 * the body through readFull. WriteFrame encodes with EncodeFrame and writes non-blocking. Between
 * attempts it polls for room and checks a stop context.
 */
#include "listener/worker_frame.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

namespace skerrow::listener {

namespace {

// Reads exactly n bytes onto out, in slices, so that a length that the data
// never backs costs no memory. Errors read like io.ReadFull's.
common::Status readFull(int fd, std::size_t n, std::string& out) {
    std::size_t got = 0;
    // A 64 KiB stack buffer bounds each read, so memory grows only as bytes arrive, not with the
    // requested n.
    char buffer[65536];
    while (got < n) {
        auto want = std::min(n - got, sizeof buffer);
        auto r = ::read(fd, buffer, want);
        if (r < 0) {
            // A read interrupted by a signal is retried and not counted as an error.
            if (errno == EINTR) continue;
            return common::Fail(std::string(std::strerror(errno)));
        }
        // End of input with nothing read is a plain EOF; after some bytes it is an unexpected EOF.
        // Both carry the EndOfData kind.
        if (r == 0)
            return common::Fail(common::Error(got == 0 ? "EOF" : "unexpected EOF", common::ErrorKind::EndOfData));
        out.append(buffer, static_cast<std::size_t>(r));
        got += static_cast<std::size_t>(r);
    }
    return {};
}

common::Result<std::uint32_t> readUint32(int fd, std::string_view what) {
    std::string bytes;
    auto status = readFull(fd, 4, bytes);
    if (!status) return common::Fail(common::Error::Wrap(fmt::format("io.ReadFull {}", what), status.error()));
    std::uint32_t v = 0;
    // Big-endian: bytes 00 00 01 02 give ((0<<8|0)<<8|1)<<8|2 = 258.
    for (unsigned char c : bytes) v = (v << 8) | c;
    return v;
}

void appendUint32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

common::Result<Frame> ReadFrame(int fd) {
    Frame frame;
    auto type = readUint32(fd, "message type");
    if (!type) return common::Fail(type.error());
    frame.Type = *type;
    auto length = readUint32(fd, "message length");
    if (!length) return common::Fail(length.error());
    // Checked before the body is read, so a corrupt length fails without reading or appending any
    // body bytes.
    if (*length > kMaxFrameBody) {
        return common::Fail(common::Errorf("io.ReadFull stdin: message length {} exceeds the limit of {} bytes",
                                           *length, kMaxFrameBody));
    }
    auto status = readFull(fd, *length, frame.Body);
    if (!status) return common::Fail(common::Error::Wrap("io.ReadFull stdin", status.error()));
    return frame;
}

common::Status WriteFrame(int fd, FrameType type, std::string_view body, const common::Context& stop) {
    // How often a writer waiting for room looks at stop.
    constexpr auto kStopCheck = std::chrono::milliseconds(50);
    const int flags = ::fcntl(fd, F_GETFL);
    // The non-blocking flag stays set on fd after this call returns.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return common::Fail(common::Error(std::strerror(errno)));
    }
    const auto frame = EncodeFrame(type, body);
    std::string_view rest = frame;
    while (!rest.empty()) {
        // Checked before every write, including after each poll timeout, so a stopped context ends
        // a stalled write within about 50 ms.
        if (stop.Done()) {
            return common::Fail(common::Errorf("the reader took {} of {} bytes and no more", frame.size() - rest.size(),
                                               frame.size()));
        }
        auto written = ::write(fd, rest.data(), rest.size());
        if (written >= 0) {
            rest.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return common::Fail(common::Error(std::strerror(errno)));
        pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
        // A poll timeout or EINTR just loops back to the stop check and the next write attempt.
        if (::poll(&room, 1, static_cast<int>(kStopCheck.count())) < 0 && errno != EINTR) {
            return common::Fail(common::Error(std::strerror(errno)));
        }
    }
    return {};
}

std::string EncodeFrame(FrameType type, std::string_view body) {
    std::string out;
    appendUint32(out, static_cast<std::uint32_t>(type));
    // Type 1 with body "ab" encodes as 00 00 00 01 00 00 00 02 'a' 'b', ten bytes in all.
    appendUint32(out, static_cast<std::uint32_t>(body.size()));
    out.append(body);
    return out;
}

}  // namespace skerrow::listener
