// WebSocket upgrades on the HTTP server, plain and over TLS: messages reach
// the receiver in order, the close frame is answered and its code and reason
// reach the receiver (1006 when a connection ends without one), a refusal is
// an HTTP answer, a receiver that says no drops the connection, and the
// runner's own client is served.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>

#include "common/websocket.h"
#include "devservice/server/http_server.h"
#include "support/eventually.h"

namespace skerrow::devservice {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// The fixture takes a TLS flag as its parameter, so each test runs once over plain TCP and once
// over TLS against the same callbacks.
class WebsocketUpgradeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Port 0 lets the OS choose a free port. The second callback answers ordinary requests.
        // The third decides each upgrade: it returns a Response to refuse, or a FeedReceiver whose
        // callbacks receive the messages and the close.
        auto started = HttpServer::Start(
            ServerOptions{.listen = "127.0.0.1:0", .tls = GetParam(), .threads = 2},
            [](const Request&, const Responder& respond) { respond(Response::Message(200, "plain")); },
            [this](const Request& request) -> std::expected<FeedReceiver, Response> {
                // The refusal happens before the Authorization header is recorded, so a refused
                // upgrade leaves authorization_ untouched.
                if (request.path == "/refused") return std::unexpected(Response::Message(403, "no feed"));
                {
                    const std::lock_guard lock(mu_);
                    authorization_ = request.Header("Authorization").value_or("");
                }
                // On /drop the receiver turns the connection down at its second message.
                // Everywhere else dropAfter is 0, so Message always returns true.
                const int dropAfter = request.path == "/drop" ? 2 : 0;
                return FeedReceiver{
                    .Message =
                        [this, dropAfter, received = 0](std::string_view message) mutable {
                            const std::lock_guard lock(mu_);
                            messages_.emplace_back(message);
                            // received is per-connection state held in the mutable lambda. With
                            // dropAfter 2, the first message gives ++received = 1 < 2 and returns
                            // true; the second gives 2 < 2 and returns false.
                            return dropAfter == 0 || ++received < dropAfter;
                        },
                    .Closed =
                        [this](int code, std::string_view reason) {
                            const std::lock_guard lock(mu_);
                            closes_.emplace_back(code, reason);
                        },
                };
            });
        ASSERT_TRUE(started.has_value()) << started.error().Message();
        server_ = std::move(*started);
        port_ = server_->BaseURL().substr(server_->BaseURL().rfind(':') + 1);
    }

    // Runs body with a WebSocket stream connected (TLS done) but not yet upgraded.
    template <class Body>
    void withStream(Body body) {
        net::io_context ioc;
        const auto endpoints = tcp::resolver(ioc).resolve("127.0.0.1", port_);
        if (GetParam()) {
            ssl::context context(ssl::context::tls_client);
            context.set_verify_mode(ssl::verify_none);  // the server's certificate is self-signed
            websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, context);
            beast::get_lowest_layer(ws).connect(endpoints);
            beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
            // The TLS handshake finishes before body runs, so body only performs the WebSocket
            // upgrade.
            ws.next_layer().handshake(ssl::stream_base::client);
            // The two branches hand body streams of different types, which is why the tests pass
            // generic auto& lambdas.
            body(ws);
        } else {
            websocket::stream<beast::tcp_stream> ws(ioc);
            beast::get_lowest_layer(ws).connect(endpoints);
            beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
            body(ws);
        }
    }

    template <class WS>
    static void upgrade(WS& ws, const std::string& target) {
        // The decorator adds the header to the upgrade request, and the fixture's upgrade callback
        // stores it in authorization_.
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set("Authorization", "Bearer feed-token");
        }));
        ws.handshake("127.0.0.1", target);
    }

    std::vector<std::string> messages() {
        const std::lock_guard lock(mu_);
        return messages_;
    }

    // How the connections ended, once the server has seen them end.
    std::vector<std::pair<int, std::string>> closes(std::size_t count) {
        // The wait is needed because Closed runs on a server thread and can fire after the
        // client's own calls have already returned.
        EXPECT_TRUE(testing::eventually([&] {
            const std::lock_guard lock(mu_);
            return closes_.size() >= count;
        }));
        // Returns every close seen so far, which can be more than count. Tests compare the whole
        // vector, so an extra close fails them.
        const std::lock_guard lock(mu_);
        return closes_;
    }

    std::mutex mu_;
    std::vector<std::string> messages_;                // guarded by mu_
    std::vector<std::pair<int, std::string>> closes_;  // guarded by mu_
    std::string authorization_;                        // guarded by mu_
    std::unique_ptr<HttpServer> server_;
    std::string port_;
};

TEST_P(WebsocketUpgradeTest, TextMessagesReachTheReceiverAndTheCloseIsAnswered) {
    withStream([](auto& ws) {
        upgrade(ws, "/feed");
        ws.text(true);
        ws.write(net::buffer(std::string_view("one")));
        // The binary frame must not reach the receiver, which ends up holding only the two text
        // messages.
        ws.binary(true);
        ws.write(net::buffer(std::string_view("ignored")));
        ws.text(true);
        // A 100000-byte text message checks that a large message arrives whole, as one message.
        ws.write(net::buffer(std::string(100000, 'x')));
        ws.close(websocket::close_reason(websocket::close_code::going_away, "Bye!"));  // throws unless answered
    });
    const auto received = messages();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], "one");
    EXPECT_EQ(received[1].size(), 100000u);
    // 1001 is the numeric value of the going_away code the client sent.
    EXPECT_EQ(closes(1), (std::vector<std::pair<int, std::string>>{{1001, "Bye!"}}));
    const std::lock_guard lock(mu_);
    EXPECT_EQ(authorization_, "Bearer feed-token");
}

TEST_P(WebsocketUpgradeTest, ARefusalIsAnHTTPAnswer) {
    withStream([](auto& ws) {
        websocket::response_type response;
        beast::error_code ec;
        // The overload that fills in the response lets the test read the 403 answer and the error
        // code instead of getting an exception.
        ws.handshake(response, "127.0.0.1", "/refused", ec);
        EXPECT_EQ(ec, websocket::error::upgrade_declined);
        EXPECT_EQ(response.result_int(), 403u);
        EXPECT_NE(response.body().find("no feed"), std::string::npos) << response.body();
    });
    EXPECT_TRUE(messages().empty());
}

TEST_P(WebsocketUpgradeTest, AReceiverThatSaysNoDropsTheConnection) {
    withStream([](auto& ws) {
        upgrade(ws, "/drop");
        // With dropAfter 2, the receiver accepts "one" and says no on "two".
        ws.write(net::buffer(std::string_view("one")));
        ws.write(net::buffer(std::string_view("two")));
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        // The read must fail because the server drops the connection. An error other than
        // websocket::error::closed shows that no close frame came before the drop.
        EXPECT_TRUE(ec) << "the connection stays open";
        EXPECT_NE(ec, websocket::error::closed) << "a close frame came";
    });
    EXPECT_EQ(messages(), (std::vector<std::string>{"one", "two"}));
    // 1006 with an empty reason records that the connection ended without a close frame.
    EXPECT_EQ(closes(1), (std::vector<std::pair<int, std::string>>{{1006, ""}}));
}

// A client that goes without its close frame is noted as such.
TEST_P(WebsocketUpgradeTest, AVanishedClientIsAnAbnormalClose) {
    withStream([](auto& ws) {
        upgrade(ws, "/feed");
        // Only one message is written before the lambda returns and the stream is destroyed.
        ws.write(net::buffer(std::string_view("one")));
    });  // the stream is destroyed without a close frame
    EXPECT_EQ(closes(1), (std::vector<std::pair<int, std::string>>{{1006, ""}}));
}

// The runner's own client: dials with its headers, writes, and closes with
// "going away", which the server answers.
TEST_P(WebsocketUpgradeTest, TheRunnersClientIsServed) {
    common::websocket::DialOptions options;
    // This is the same bearer header that upgrade's decorator sends, so authorization_ is checked
    // the same way.
    options.Header = {{"Authorization", "Bearer feed-token"}};
    options.Timeout = std::chrono::seconds(30);
    options.SkipTLSVerify = true;  // the server's certificate is self-signed
    // The URL scheme follows the parameter: wss for TLS, ws for plain.
    const auto url = fmt::format("{}://127.0.0.1:{}/feed", GetParam() ? "wss" : "ws", port_);
    auto conn = common::websocket::Conn::Dial(common::Context::Background(), url, options);
    ASSERT_TRUE(conn.has_value()) << conn.error().Message();
    const auto ctx = common::Context::Background();
    ASSERT_TRUE((*conn)->WriteText(ctx, R"({"Count":0})", std::chrono::seconds(5)).has_value());
    const auto closed = (*conn)->Close(ctx, common::websocket::kCloseGoingAway, "Bye!");
    EXPECT_TRUE(closed.has_value()) << closed.error().Message();
    EXPECT_EQ(messages(), (std::vector<std::string>{R"({"Count":0})"}));
    EXPECT_EQ(closes(1), (std::vector<std::pair<int, std::string>>{{1001, "Bye!"}}));
    const std::lock_guard lock(mu_);
    EXPECT_EQ(authorization_, "Bearer feed-token");
}

// Names the two instances TLS and Plain after the bool parameter.
INSTANTIATE_TEST_SUITE_P(PlainAndTLS, WebsocketUpgradeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "TLS" : "Plain"; });

}  // namespace
}  // namespace skerrow::devservice
