// The Stream of websocket_stream.h on Beast's WebSocket stream over Next (a
// TCP stream, or TLS over one). Included only by the file that makes the
// stream of each kind.
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "common/websocket_stream.h"

namespace common::websocket {

// Implements Stream for one Next layer type; the differences between TLS and plain are settled at
// compile time.
template <class Next>
class BeastStream final : public Stream {
public:
    // Any Next other than beast::tcp_stream is treated as TLS.
    static constexpr bool kTLS = !std::is_same_v<Next, boost::beast::tcp_stream>;

    // Arguments go to the websocket stream's constructor: the io_context for a plain stream, the
    // io_context and TLS context for TLS.
    template <class... Args>
    explicit BeastStream(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    // get_lowest_layer reaches the TCP stream through a TLS layer, so both kinds expose the same
    // socket.
    boost::beast::tcp_stream& Socket() override { return boost::beast::get_lowest_layer(ws_); }

    Next& NextLayer() { return ws_.next_layer(); }

    // A plain stream has no TLS handshake: the handler gets success.
    void AsyncTLSHandshake(Handler handler) override {
        if constexpr (kTLS) {
            ws_.next_layer().async_handshake(boost::asio::ssl::stream_base::client, std::move(handler));
        } else {
            // Posted rather than called directly, so the handler runs from the io_context like
            // every other completion.
            boost::asio::post(ws_.get_executor(), [handler = std::move(handler)] { handler({}); });
        }
    }

    void AsyncHandshake(const std::string& host, const std::string& resource, const http::Headers& headers,
                        Handler handler) override {
        // The decorator holds a copy of headers, so the caller's map need not outlive the
        // handshake.
        ws_.set_option(
            boost::beast::websocket::stream_base::decorator([headers](boost::beast::websocket::request_type& request) {
                for (const auto& [name, value] : headers) request.set(name, value);
            }));
        // Makes every later write on this stream a text frame.
        ws_.text(true);
        ws_.async_handshake(host, resource, std::move(handler));
    }

    void AsyncWrite(std::string_view message, Handler handler) override {
        // The buffer views message's bytes without copying; they must stay valid until the handler
        // runs.
        ws_.async_write(boost::asio::buffer(message.data(), message.size()),
                        [handler = std::move(handler)](boost::system::error_code ec, std::size_t) { handler(ec); });
    }

    void AsyncClose(std::uint16_t code, std::string_view reason, Handler handler) override {
        const boost::beast::websocket::close_reason why(static_cast<boost::beast::websocket::close_code>(code),
                                                        boost::beast::string_view(reason.data(), reason.size()));
        ws_.async_close(why, std::move(handler));
    }

private:
    boost::beast::websocket::stream<Next> ws_;
};

}  // namespace common::websocket
