// The WebSocket stream under a websocket::Conn, kept apart so that Beast's
// WebSocket templates are compiled in websocket_stream.cpp alone, once for
// both kinds of connection (common/any_stream.h). Internal to the client:
// only websocket.cpp uses it.
//
// Operations start on the stream's io_context and call their handler there
// once, with the operation's error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "common/error.h"
#include "common/http.h"

namespace common::websocket {

class Stream {
public:
    using Handler = std::function<void(boost::system::error_code)>;

    virtual ~Stream() = default;

    // The TCP connection under the stream; connecting and closing it is the
    // caller's.
    virtual boost::beast::tcp_stream& Socket() = 0;
    // The TLS handshake of a connected TLS stream; a plain stream has none.
    virtual void AsyncTLSHandshake(Handler handler) = 0;
    // The upgrade request (with the headers) and its answer; later messages
    // are text messages.
    virtual void AsyncHandshake(const std::string& host, const std::string& resource, const http::Headers& headers,
                                Handler handler) = 0;
    // Writes one message.
    virtual void AsyncWrite(std::string_view message, Handler handler) = 0;
    // Sends a close frame with the status and reason, and waits for the peer's.
    virtual void AsyncClose(std::uint16_t code, std::string_view reason, Handler handler) = 0;
};

// A stream over a plain TCP connection.
std::unique_ptr<Stream> MakePlainStream(boost::asio::io_context& ioc);
// A stream over TLS with the context (which must outlive it), naming host
// as the server it expects (SNI).
Result<std::unique_ptr<Stream>> MakeTLSStream(boost::asio::io_context& ioc, boost::asio::ssl::context& tls,
                                              const std::string& host);

}  // namespace common::websocket
