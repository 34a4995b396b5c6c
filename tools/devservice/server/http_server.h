// The HTTP(S) server: accepts connections on one address, reads requests
// (keep-alive, bodies up to 16 MiB), hands each to a handler and writes the
// answer it gives, possibly later and from another thread. While an answer is
// held back, the server watches the connection and ends the request's context
// when the client goes. A WebSocket upgrade request goes to the upgrade
// handler instead, which accepts the connection (its messages go to a
// receiver, a close frame is answered) or refuses it with an HTTP answer.
// Plain HTTP, or HTTPS with a self-signed certificate made at start.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "devservice/server/http_message.h"

namespace skerrow::devservice {

struct ServerOptions {
    std::string listen = "127.0.0.1:0";  // host (or [IPv6]) and port; port 0 picks a free one
    bool tls = false;
    int threads = 2;
};

// The largest request body read; a longer one is answered with 413.
inline constexpr std::size_t kMaxBodySize = 16 * 1024 * 1024;

// Runs on the server's threads; must answer through the responder exactly
// once. A responder must not outlive the server.
using RequestHandler = std::function<void(const Request&, const Responder&)>;
// Runs on the server's threads for a WebSocket upgrade request: the receiver
// of the connection's text messages, or the answer that refuses it. The
// receiver runs on the server's threads too.
using UpgradeHandler = std::function<std::expected<FeedReceiver, Response>(const Request&)>;

// The largest WebSocket message taken; a longer one ends the connection
// (close status 1009).
inline constexpr std::size_t kMaxFeedMessageSize = kMaxBodySize;

class HttpServer {
public:
    // Listens and starts serving; the server accepts connections once this
    // returns. Without an upgrade handler, upgrade requests are plain requests.
    static common::Result<std::unique_ptr<HttpServer>> Start(const ServerOptions& options, RequestHandler handler,
                                                             UpgradeHandler upgrade = {});
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    // "http://127.0.0.1:43125": the scheme and the address it listens on (a
    // loopback address when it listens on all addresses).
    std::string BaseURL() const;
    // Stops accepting and drops every connection; waits for the threads.
    void Stop();

private:
    struct Impl;
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace skerrow::devservice
