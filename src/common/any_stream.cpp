/*
 * Implements the two kinds of stream behind AnyStream: plain TCP and TLS over TCP. A shared
 * template forwards reads, writes and teardown to the wrapped Beast stream, and binds each handler
 * to the executor passed in with it. The plain kind completes a handshake or shutdown at once by
 * posting success. The TLS kind runs the real OpenSSL handshake and close_notify. The two
 * factories move a socket into one kind or the other.
 */
#include "common/any_stream.h"

#include <openssl/ssl.h>

#include <boost/asio/append.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace common {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using Executor = AnyStream::executor_type;

// The operations both kinds of stream start the same way, on Next.
template <class Next>
class StreamOf : public AnyStream::Impl {
public:
    // The arguments go straight to the wrapped stream: a socket for the plain kind, and a socket
    // plus the SSL context for TLS.
    template <class... Args>
    explicit StreamOf(Args&&... args) : stream_(std::forward<Args>(args)...) {}

    // get_lowest_layer returns the tcp_stream itself or the one under the ssl_stream, so Socket()
    // works the same for both kinds.
    beast::tcp_stream& Socket() override { return beast::get_lowest_layer(stream_); }
    void ReadSome(std::span<const net::mutable_buffer> buffers, Executor executor,
                  AnyStream::Handler handler) override {
        // bind_executor makes the completion run on the handler's own executor instead of the
        // stream's.
        stream_.async_read_some(buffers, net::bind_executor(std::move(executor), std::move(handler)));
    }
    void WriteSome(std::span<const net::const_buffer> buffers, Executor executor, AnyStream::Handler handler) override {
        stream_.async_write_some(buffers, net::bind_executor(std::move(executor), std::move(handler)));
    }
    void Teardown(beast::role_type role, Executor executor, AnyStream::DoneHandler handler) override {
        using beast::websocket::async_teardown;
        // The using-declaration, together with argument-dependent lookup, picks Beast's teardown
        // for whichever stream type Next is.
        async_teardown(role, stream_, net::bind_executor(std::move(executor), std::move(handler)));
    }

protected:
    Next stream_;
};

class PlainStream final : public StreamOf<beast::tcp_stream> {
public:
    using StreamOf::StreamOf;

    bool IsTLS() const override { return false; }
    // A server name is sent only in a TLS handshake, so the plain kind rejects it.
    Status SetServerName(const std::string&) override { return Fail("a plain connection has no TLS server name"); }
    // Nothing to do: the handler gets success.
    void Handshake(net::ssl::stream_base::handshake_type, Executor executor, AnyStream::DoneHandler handler) override {
        succeed(std::move(executor), std::move(handler));
    }
    void Shutdown(Executor executor, AnyStream::DoneHandler handler) override {
        succeed(std::move(executor), std::move(handler));
    }

private:
    static void succeed(Executor executor, AnyStream::DoneHandler handler) {
        // The handler is posted rather than called, so it never runs inside the initiating call.
        // The default error_code, which means success, is appended as its argument.
        net::post(executor, net::bind_executor(executor, net::append(std::move(handler), boost::system::error_code())));
    }
};

class TLSStream final : public StreamOf<beast::ssl_stream<beast::tcp_stream>> {
public:
    using StreamOf::StreamOf;

    bool IsTLS() const override { return true; }
    Status SetServerName(const std::string& host) override {
        // SSL_set_tlsext_host_name returns zero on failure, and the error is then reported without
        // the OpenSSL detail.
        if (!SSL_set_tlsext_host_name(stream_.native_handle(), host.c_str())) {
            return Fail("cannot set the TLS server name");
        }
        return {};
    }
    void Handshake(net::ssl::stream_base::handshake_type type, Executor executor,
                   AnyStream::DoneHandler handler) override {
        stream_.async_handshake(type, net::bind_executor(std::move(executor), std::move(handler)));
    }
    void Shutdown(Executor executor, AnyStream::DoneHandler handler) override {
        stream_.async_shutdown(net::bind_executor(std::move(executor), std::move(handler)));
    }
};

}  // namespace

AnyStream AnyStream::Plain(net::ip::tcp::socket socket) {
    return AnyStream(std::make_unique<PlainStream>(std::move(socket)));
}

AnyStream AnyStream::TLS(net::ip::tcp::socket socket, net::ssl::context& tls) {
    // The context goes by reference into the ssl_stream, which keeps using it for the stream's
    // lifetime.
    return AnyStream(std::make_unique<TLSStream>(std::move(socket), tls));
}

}  // namespace common
