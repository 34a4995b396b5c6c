// The WebSocket stream over a plain TCP connection.
#include "common/websocket_beast_stream.h"

namespace common::websocket {

std::unique_ptr<Stream> MakePlainStream(boost::asio::io_context& ioc) {
    return std::make_unique<BeastStream<boost::beast::tcp_stream>>(ioc);
}

}  // namespace common::websocket
