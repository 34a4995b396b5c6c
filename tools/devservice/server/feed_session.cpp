// The WebSocket side of a connection, plain or TLS.
#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "devservice/server/connection.h"

namespace skerrow::devservice::connection {

namespace {

namespace websocket = beast::websocket;

// A connection upgraded to a WebSocket: hands each text message to the
// receiver, answers pings and the close frame, ignores binary messages.
// Everything runs on the connection's strand.
class FeedSession : public std::enable_shared_from_this<FeedSession> {
public:
    FeedSession(common::AnyStream&& stream, FeedReceiver receiver)
        : ws_(std::move(stream)), receiver_(std::move(receiver)) {}

    void Accept(UpgradeRequest request) {
        request_ = std::move(request);
        // A feed may stay silent as long as a job step prints nothing, and the
        // runner's client only writes (it never answers pings): no idle limit.
        ws_.set_option(websocket::stream_base::timeout{
            .handshake_timeout = std::chrono::seconds(30),
            .idle_timeout = websocket::stream_base::none(),
            .keep_alive_pings = false,
        });
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "skerrow-devservice");
        }));
        ws_.read_message_max(kMaxFeedMessageSize);
        ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) self->read();
        });
    }

private:
    void read() {
        buffer_.clear();
        ws_.async_read(buffer_,
                       [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onMessage(ec); });
    }

    // An error ends the connection: a close frame (answered by the read
    // itself), a message too large, a timeout or a vanished client.
    void onMessage(beast::error_code ec) {
        if (ec == websocket::error::closed) {
            return receiver_.Closed(ws_.reason().code, std::string_view(ws_.reason().reason));
        }
        if (ec) return receiver_.Closed(websocket::close_code::abnormal, {});
        if (ws_.got_text()) {
            const auto data = buffer_.cdata();
            if (!receiver_.Message(std::string_view(static_cast<const char*>(data.data()), data.size()))) {
                drop();
                return receiver_.Closed(websocket::close_code::abnormal, {});
            }
        }
        read();
    }

    void drop() {
        beast::error_code ignored;
        auto& socket = ws_.next_layer().Socket().socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    websocket::stream<common::AnyStream> ws_;
    FeedReceiver receiver_;
    UpgradeRequest request_;
    beast::flat_buffer buffer_;
};

}  // namespace

void AcceptFeed(common::AnyStream&& stream, FeedReceiver receiver, UpgradeRequest request) {
    std::make_shared<FeedSession>(std::move(stream), std::move(receiver))->Accept(std::move(request));
}

}  // namespace skerrow::devservice::connection
