// A WebSocket client for one-way text feeds: dial ws:// or wss:// with
// request headers, write text messages, close with a status and a reason.
//
// Every operation has a time limit and ends at once when its context ends;
// an operation that failed or timed out leaves the connection unusable
// (later writes fail, Close only releases it). Certificates are checked
// unless the options say otherwise. Connections are direct (no proxy).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/http.h"

namespace common::websocket {

struct DialOptions {
    http::Headers Header;
    // The limit of the whole dial: name lookup, connect, TLS and upgrade.
    std::chrono::milliseconds Timeout = std::chrono::seconds(300);
    bool SkipTLSVerify = false;
};

// Close status "going away".
inline constexpr std::uint16_t kCloseGoingAway = 1001;

class Conn {
public:
    // Opens a connection to a "ws://" or "wss://" URL.
    static Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view url, const DialOptions& options);

    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Writes one text message.
    Status WriteText(const Context& ctx, std::string_view message, std::chrono::milliseconds timeout);
    // Performs the close handshake and closes the connection; the handshake's
    // error, if any. The connection is closed in every case.
    Status Close(const Context& ctx, std::uint16_t code, std::string_view reason,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

    struct Impl;

private:
    explicit Conn(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace common::websocket
