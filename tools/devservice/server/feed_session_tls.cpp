// The WebSocket feed over a TLS connection.
#include "devservice/server/feed_session.h"

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace skerrow::devservice::connection {

void AcceptFeed(TLSStream&& stream, FeedReceiver receiver, UpgradeRequest request) {
    std::make_shared<FeedSession<TLSStream>>(std::move(stream), std::move(receiver))->Accept(std::move(request));
}

}  // namespace skerrow::devservice::connection
