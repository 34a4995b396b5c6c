/*
 * Starts a real HttpServer for each test and talks raw HTTP/1.1 to it through Connection. The
 * server's handler records every request under a mutex and answers with a JSON body built from the
 * method, the last decoded path segment and the body. One test checks that two requests on one
 * kept-open connection are both parsed, including the decoded segments, the query, the base URL
 * taken from Host and the loopback flag. The other checks that oversized and malformed requests
 * get an error status, "Connection: close" and a closed socket, without reaching the handler.
 */
#include "devservice/server/http_server.h"

#include <gtest/gtest.h>

#include <mutex>

#include "devservice/raw_connection.h"

namespace skerrow::devservice {
namespace {

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = HttpServer::Start(ServerOptions{}, [this](const Request& request, const Responder& respond) {
            const std::lock_guard lock(mu_);
            seen_.push_back(request);
            // segments.back() is the last decoded segment, so "/one%20two" with no body answers
            // "GET one two " with a trailing space.
            respond(Response::JSON(200, request.method + " " + request.segments.back() + " " + request.body));
        });
        // If the start fails, the fixture stops here and server_ stays null.
        ASSERT_TRUE(started.has_value()) << started.error().Message();
        server_ = std::move(*started);
    }

    // Returns a copy taken under the lock, because the handler appends from a server thread while
    // the test reads.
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
    connection.Send("GET /one%20two?api-version=1.0 HTTP/1.1\r\nHost: devservice.test\r\n\r\n");
    const auto first = connection.Receive();
    connection.Send("POST /second HTTP/1.1\r\nHost: devservice.test\r\nContent-Length: 4\r\n\r\nbody");
    const auto second = connection.Receive();

    EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
    EXPECT_TRUE(first.ends_with("\r\n\r\nGET one two ")) << first;
    EXPECT_TRUE(second.ends_with("\r\n\r\nPOST second body")) << second;
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Query("api-version"), "1.0");
    EXPECT_EQ(requests[0].baseURL, "http://devservice.test");
    EXPECT_TRUE(requests[0].fromLoopback);
}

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
        // The second Receive is empty because the server closed its side after sending the error
        // answer.
        EXPECT_EQ(connection.Receive(), "");  // and the connection ends
    }
    // None of the refused requests reached the handler.
    EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace skerrow::devservice
