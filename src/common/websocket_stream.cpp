/*
 * Implements Stream once over AnyStream, which carries either a plain TCP or a TLS connection, so
 * Beast's WebSocket code has a single layer type. The two factories differ only in the AnyStream
 * they wrap; the TLS one also sets the server name and fails if that is refused.
 */
#include "common/websocket_stream.h"

#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "common/any_stream.h"

namespace common::websocket {

namespace {

namespace beast = boost::beast;

// Beast's WebSocket stream over either kind of connection.
class BeastStream final : public Stream {
public:
    explicit BeastStream(AnyStream next) : ws_(std::move(next)) {}

    // AnyStream gives the TCP stream under either kind of connection.
    beast::tcp_stream& Socket() override { return ws_.next_layer().Socket(); }

    // A plain stream has no TLS handshake: the handler gets success.
    void AsyncTLSHandshake(Handler handler) override {
        ws_.next_layer().async_handshake(boost::asio::ssl::stream_base::client, std::move(handler));
    }

    void AsyncHandshake(const std::string& host, const std::string& resource, const http::Headers& headers,
                        Handler handler) override {
        // The decorator holds a copy of headers and applies them to the upgrade request, so the
        // caller's map need not outlive the handshake.
        ws_.set_option(beast::websocket::stream_base::decorator([headers](beast::websocket::request_type& request) {
            for (const auto& [name, value] : headers) request.set(name, value);
        }));
        ws_.text(true);
        ws_.async_handshake(host, resource, std::move(handler));
    }

    void AsyncWrite(std::string_view message, Handler handler) override {
        // Only a view is passed; the message's bytes must stay valid until the handler runs.
        ws_.async_write(boost::asio::buffer(message.data(), message.size()),
                        [handler = std::move(handler)](boost::system::error_code ec, std::size_t) { handler(ec); });
    }

    void AsyncClose(std::uint16_t code, std::string_view reason, Handler handler) override {
        const beast::websocket::close_reason why(static_cast<beast::websocket::close_code>(code),
                                                 beast::string_view(reason.data(), reason.size()));
        ws_.async_close(why, std::move(handler));
    }

private:
    beast::websocket::stream<AnyStream> ws_;
};

}  // namespace

std::unique_ptr<Stream> MakePlainStream(boost::asio::io_context& ioc) {
    return std::make_unique<BeastStream>(AnyStream::Plain(boost::asio::ip::tcp::socket(ioc)));
}

Result<std::unique_ptr<Stream>> MakeTLSStream(boost::asio::io_context& ioc, boost::asio::ssl::context& tls,
                                              const std::string& host) {
    auto next = AnyStream::TLS(boost::asio::ip::tcp::socket(ioc), tls);
    // The TLS stream fails here, before any connection is made, if the server name cannot be set.
    if (!next.SetServerName(host)) return Fail("websocket: cannot set the TLS server name");
    return std::unique_ptr<Stream>(std::make_unique<BeastStream>(std::move(next)));
}

}  // namespace common::websocket
