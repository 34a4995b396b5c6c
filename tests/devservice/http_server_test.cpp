/*
 * Checks HttpServer on its own, using a handler that records each Request under a mutex and
 * answers with the method, the last path segment and the body. A local Connection writes raw
 * HTTP/1.1 to the loopback port and reads one answer at a time, keeping any later bytes, so
 * several requests can share one socket. One test checks keep-alive reuse and request parsing:
 * percent-decoding, the query, a baseURL taken from Host, and the loopback flag. The other sends
 * oversized and malformed requests and expects an error status, Connection: close and an ended
 * stream, with the handler never reached.
 */
#include "devservice/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include <gtest/gtest.h>

namespace skerrow::devservice {
namespace {

// A plain client socket on the server's port, speaking raw HTTP/1.1.
class Connection {
public:
    explicit Connection(const std::string& baseURL) {
        const auto port = std::stoi(baseURL.substr(baseURL.rfind(':') + 1));
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
    }
    ~Connection() { ::close(fd_); }

    // Loops because send may write only part of the text. It stops silently on error, and
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    void Send(std::string_view text) const {
        while (!text.empty()) {
            const auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // One whole answer (its Content-Length bytes of body included); empty
    // when the server closed the connection before.
    std::string Receive() {
        // No read timeout is set, so this blocks until a whole answer arrives or the server
        // closes.
        while (true) {
            const auto headerEnd = pending_.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const auto lengthAt = pending_.find("Content-Length: ");
                // A Content-Length counts only if it appears before the blank line, and stoul
                // stops at the following "\r". With no length the body is taken as 0 bytes.
                const std::size_t length = lengthAt < headerEnd ? std::stoul(pending_.substr(lengthAt + 16)) : 0;
                if (pending_.size() >= headerEnd + 4 + length) {
                    std::string answer = pending_.substr(0, headerEnd + 4 + length);
                    // Bytes past this answer stay in pending_ for the next call, for example the
                    // start of a second pipelined response.
                    pending_.erase(0, answer.size());
                    return answer;
                }
            }
            char buffer[4096];
            const auto n = ::read(fd_, buffer, sizeof buffer);
            // read returns 0 when the peer closes, and then the answer is empty even if part of
            // one is buffered.
            if (n <= 0) return {};
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string pending_;
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = HttpServer::Start(ServerOptions{}, [this](const Request& request, const Responder& respond) {
            // The handler may run on server threads while the test reads seen(), so both sides
            // take mu_.
            const std::lock_guard lock(mu_);
            seen_.push_back(request);
            respond(Response::JSON(200, request.method + " " + request.segments.back() + " " + request.body));
        });
        ASSERT_TRUE(started.has_value()) << started.error().Message();
        server_ = std::move(*started);
    }

    // Returns a copy taken under the lock, so the caller can inspect it without holding mu_.
    std::vector<Request> seen() {
        const std::lock_guard lock(mu_);
        return seen_;
    }

    std::mutex mu_;
    std::vector<Request> seen_;  // guarded by mu_
    std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, ServesSeveralRequestsOnOneConnection) {
    EXPECT_TRUE(server_->BaseURL().starts_with("http://127.0.0.1:"));
    Connection connection(server_->BaseURL());
    // No Connection header is sent, so the connection stays open for the POST that follows.
    connection.Send("GET /one%20two?api-version=1.0 HTTP/1.1\r\nHost: devservice.test\r\n\r\n");
    const auto first = connection.Receive();
    connection.Send("POST /second HTTP/1.1\r\nHost: devservice.test\r\nContent-Length: 4\r\n\r\nbody");
    const auto second = connection.Receive();

    EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
    // The GET has no body, so the echoed text ends in the space that would come before it.
    EXPECT_TRUE(first.ends_with("\r\n\r\nGET one two ")) << first;
    EXPECT_TRUE(second.ends_with("\r\n\r\nPOST second body")) << second;
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Query("api-version"), "1.0");
    // baseURL is built from the Host header with the http scheme.
    EXPECT_EQ(requests[0].baseURL, "http://devservice.test");
    EXPECT_TRUE(requests[0].fromLoopback);
}

// Expected statuses: a Content-Length one byte over kMaxBodySize gets 413 before any body is sent,
// a line that is not HTTP gets 400, and an absolute-form target gets 400.
TEST_F(HttpServerTest, RefusesOversizedBodiesAndMalformedRequests) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {fmt::format("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n", kMaxBodySize + 1), "HTTP/1.1 413 "},
        {"NOT HTTP\r\n\r\n", "HTTP/1.1 400 "},
        {"GET http://elsewhere/x HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 "},
    };
    for (const auto& [request, status] : cases) {
        Connection connection(server_->BaseURL());
        connection.Send(request);
        const auto answer = connection.Receive();
        EXPECT_TRUE(answer.starts_with(status)) << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
        // An empty second Receive shows the server closed the socket after its error answer.
        EXPECT_EQ(connection.Receive(), "");  // and the connection ends
    }
    // None of the refused requests reached the handler.
    EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace skerrow::devservice
