// The WebSocket feed over a plain connection.
#include "devservice/server/feed_session.h"

namespace skerrow::devservice::connection {

void AcceptFeed(PlainStream&& stream, FeedReceiver receiver, UpgradeRequest request) {
    std::make_shared<FeedSession<PlainStream>>(std::move(stream), std::move(receiver))->Accept(std::move(request));
}

}  // namespace skerrow::devservice::connection
