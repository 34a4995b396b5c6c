// What the server's accept loop hands an accepted connection to, kept apart
// from the Beast templates that serve it: the HTTP sessions
// (http_session.cpp) and the WebSocket feeds (feed_session.cpp) are compiled
// in files of their own, once for plain and TLS connections alike
// (common/any_stream.h). Internal to the server.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/any_stream.h"
#include "devservice/server/http_server.h"

namespace skerrow::devservice::connection {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using net::ip::tcp;

// What every connection of a server shares.
struct Shared {
    RequestHandler handler;
    UpgradeHandler upgrade;   // empty: upgrade requests are plain requests
    std::string scheme;       // "http" or "https"
    std::string defaultHost;  // host and port for requests that name none
};

using UpgradeRequest = http::request<http::string_body>;

// How long a connection may sit in one read or write, idle keep-alive included.
inline constexpr auto kIdleTimeout = std::chrono::minutes(5);

// Serves HTTP requests on an accepted connection until it ends; the
// connection lives on in the handlers queued on the socket's executor.
void ServePlain(std::shared_ptr<const Shared> shared, bool fromLoopback, tcp::socket socket);
// The same over TLS (the handshake first); tls must outlive the connection.
void ServeTLS(std::shared_ptr<const Shared> shared, bool fromLoopback, tcp::socket socket, ssl::context& tls);

// Accepts the WebSocket upgrade request on a connection an HTTP session gave
// up, then hands the connection's text messages to the receiver.
void AcceptFeed(common::AnyStream&& stream, FeedReceiver receiver, UpgradeRequest request);

}  // namespace skerrow::devservice::connection
