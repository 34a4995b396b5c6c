// The WebSocket stream over TLS.
#include <openssl/ssl.h>

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/websocket_beast_stream.h"

namespace common::websocket {

Result<std::unique_ptr<Stream>> MakeTLSStream(boost::asio::io_context& ioc, boost::asio::ssl::context& tls,
                                              const std::string& host) {
    // ioc and tls go to the TLS stream's constructor; the stream uses tls, so tls must outlive it.
    auto stream = std::make_unique<BeastStream<boost::beast::ssl_stream<boost::beast::tcp_stream>>>(ioc, tls);
    // Sets the SNI name on the OpenSSL handle under the TLS layer; a zero result means it was
    // refused.
    if (!SSL_set_tlsext_host_name(stream->NextLayer().native_handle(), host.c_str())) {
        return Fail("websocket: cannot set the TLS server name");
    }
    return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace common::websocket
