/*
 * Runs a small HTTP server on a background thread for tests. The constructor binds a loopback
 * socket with port zero, reads back the port the system chose, and only then starts `serve`.
 * `serve` accepts one connection at a time and reads one request. It records the request under
 * `mutex_` before calling the handler, then answers with "Connection: close" and closes the
 * socket. The destructor sets `stopping_` and shuts the listening socket down so a blocked accept
 * fails and the loop returns. `Requests` copies the log under the same lock while the thread keeps
 * appending.
 */
#include "support/tiny_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

#include "common/strings.h"

namespace skerrow::testing {

TinyHttpServer::TinyHttpServer(std::function<HttpAnswer(const HttpExchange&)> handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves `sin_port` at 0, so `bind` picks a free port. `getsockname` then
    // writes the real port back into this same struct, which is why `length` is needed.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last because `serve` reads `listenFd_`, and `port_` must already be
    // readable by callers.
    thread_ = std::thread([this] { serve(); });
}

TinyHttpServer::~TinyHttpServer() {
    // `stopping_` is set before the shutdown, so after `accept4` or `poll` wakes up the loop sees
    // it and exits instead of waiting again.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // The thread is joined before the descriptor is closed, so `serve` never touches a closed or
    // reused descriptor.
    thread_.join();
    ::close(listenFd_);
}

std::string TinyHttpServer::URL() const { return fmt::format("http://127.0.0.1:{}", port_); }

// This returns a copy taken under the lock, since `serve` may be pushing a new exchange at the
// same moment.
std::vector<HttpExchange> TinyHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

namespace {

// Reads one request; false when the peer closed or sent garbage.
bool readRequest(int fd, HttpExchange& exchange) {
    // Reads stop once the blank line after the headers arrives, but `data` may already hold body
    // bytes past it.
    std::string data;
    char buffer[8192];
    std::size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // For example, "GET /a?b=1 HTTP/1.1" splits on spaces into Method "GET" and Target "/a?b=1".
    auto lines = common::SplitString(std::string_view(data).substr(0, headerEnd), "\r\n");
    auto requestLine = common::SplitString(lines[0], " ");
    if (requestLine.size() < 2) return false;
    exchange.Method = requestLine[0];
    exchange.Target = requestLine[1];
    // Lines without a colon are skipped. Names are lower-cased and values trimmed, and a repeated
    // header keeps only its last value.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        exchange.Headers[common::ToLower(lines[i].substr(0, colon))] =
            std::string(common::TrimSpace(std::string_view(lines[i]).substr(colon + 1)));
    }
    // The 4 skips the "\r\n\r\n" terminator, so any bytes read past the headers become the start
    // of the body.
    exchange.Body = data.substr(headerEnd + 4);
    std::size_t length = exchange.Headers.contains("content-length") ? std::stoul(exchange.Headers["content-length"])
                                                                     : 0;
    // Reading continues until at least Content-Length bytes are held. Without that header the
    // length is 0 and the body is whatever came with the headers.
    while (exchange.Body.size() < length) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        exchange.Body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Statuses not listed get the phrase "Status", for example "HTTP/1.1 500 Status".
std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
    }
}

}  // namespace

void TinyHttpServer::serve() {
    while (!stopping_) {
        // A negative result is how the loop ends after the destructor's shutdown of the listening
        // socket.
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        HttpExchange exchange;
        if (readRequest(fd, exchange)) {
            {
                // The exchange is logged before the handler runs, and it is logged even when the
                // answer hangs.
                std::lock_guard lock(mutex_);
                requests_.push_back(exchange);
            }
            auto answer = handler_(exchange);
            if (answer.Hang) {
                // Wait until the client gives up or the server stops.
                pollfd watch{fd, POLLIN, 0};
                // `poll` with a 50 ms timeout returns 0 while nothing happens. Any data, hang-up
                // or error from the client, or `stopping_`, ends the wait, and the socket is then
                // closed without an answer.
                while (!stopping_ && ::poll(&watch, 1, 50) == 0) {
                }
            } else {
                // Content-Length comes from the answer body, and the handler's own headers follow
                // these defaults rather than replacing them.
                std::string text = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n",
                                               answer.Status, reason(answer.Status), answer.Body.size());
                for (const auto& [name, value] : answer.Headers) text += fmt::format("{}: {}\r\n", name, value);
                text += "\r\n" + answer.Body;
                (void)!::write(fd, text.data(), text.size());
            }
        }
        ::close(fd);
    }
}

}  // namespace skerrow::testing
