/*
 * Implements the WebSocket client on a private io_context per connection, driven only on the
 * calling thread, so every public call blocks until its operation ends. Dial parses the URL and
 * builds a plain or TLS stream. It then resolves, connects, runs the TLS handshake and upgrades,
 * each step through Impl::run against what remains of one deadline. A failed, timed out or
 * cancelled step marks the connection broken.
 */
#include "common/websocket.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/url/parse.hpp>

#include "common/strings.h"
#include "common/websocket_stream.h"

namespace common::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ssl = net::ssl;
using net::ip::tcp;

// State of one connection. tls is declared before stream, so the stream, which uses the TLS
// context, is destroyed first.
struct Conn::Impl {
    net::io_context ioc;
    std::optional<ssl::context> tls;
    std::unique_ptr<Stream> stream;
    // Set when a started operation fails, times out or is cancelled, and by Close; once set,
    // WriteText fails at once.
    bool broken = false;

    beast::tcp_stream& socket() { return stream->Socket(); }

    // Runs one asynchronous operation started by start(handler) to its end,
    // within timeout and until ctx ends; gives its error. A timeout or a
    // cancellation closes the socket, which ends the operation, and calls
    // abort for work the socket does not own (a name lookup).
    template <class Start>
    Status run(const Context& ctx, std::chrono::milliseconds timeout, std::string_view what, Start start,
               std::function<void()> abort = {}) {
        if (ctx.Done()) return Fail(ctx.Err());
        // A previous run_for or run leaves the context stopped; without restart the new run would
        // return at once.
        ioc.restart();
        std::optional<beast::error_code> result;
        // The completion handler only records the error; an empty result after run_for means the
        // time ran out.
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        bool cancelled = false;
        auto stop = [this, &abort] {
            if (abort) abort();
            beast::error_code ignored;
            socket().socket().close(ignored);
        };
        // The context's callback only posts the stop, so the socket is closed inside ioc's own
        // run, alongside the operation's handlers.
        auto registration = ctx.OnDone([this, &cancelled, &stop] {
            net::post(ioc, [&cancelled, &stop] {
                cancelled = true;
                stop();
            });
        });
        ioc.run_for(timeout);
        bool timedOut = !result.has_value();
        // After closing, run to completion so the aborted operation's handler fires now rather
        // than after this frame's locals are gone.
        if (timedOut) {
            stop();
            ioc.restart();
            ioc.run();
        }
        // Unregistering before returning keeps a late context callback from posting work that
        // refers to locals about to end.
        registration = DoneRegistration();
        ioc.restart();
        ioc.poll();  // a posted cancellation that came too late
        // An operation error while the context is done is taken as the cancellation's doing and
        // reported as the context's error.
        if (cancelled || (ctx.Done() && result && *result)) {
            broken = true;
            return Fail(ctx.Err());
        }
        if (timedOut) {
            broken = true;
            return Fail(Error(fmt::format("websocket {}: timed out after {} ms", what, timeout.count()),
                              ErrorKind::DeadlineExceeded));
        }
        if (*result) {
            broken = true;
            return Fail(fmt::format("websocket {}: {}", what, result->message()));
        }
        return {};
    }
};

namespace {

struct Target {
    bool secure = false;
    std::string host;
    std::string port;
    std::string resource;  // path and query
};

Result<Target> parseTarget(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return Fail(fmt::format("websocket: invalid URL {}: {}", Quote(text), parsed.error().message()));
    Target target;
    std::string scheme = ToLower(parsed->scheme());
    if (scheme == "wss") target.secure = true;
    else if (scheme != "ws") return Fail(fmt::format("websocket: unsupported URL scheme {}", Quote(scheme)));
    target.host = parsed->encoded_host_address();
    // The brackets of an IPv6 literal are dropped for the resolver and the certificate check;
    // hostHeader puts them back.
    if (!target.host.empty() && target.host.front() == '[') target.host = target.host.substr(1, target.host.size() - 2);
    if (target.host.empty()) return Fail(fmt::format("websocket: URL {} has no host", Quote(text)));
    target.port = parsed->has_port() ? std::string(parsed->port()) : (target.secure ? "443" : "80");
    target.resource = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) target.resource += "?" + std::string(parsed->encoded_query());
    return target;
}

// The Host header: the host with its port when it is not the scheme's own.
std::string hostHeader(const Target& target) {
    // A colon can only mean an IPv6 literal here, since the brackets were stripped. E.g. host
    // "::1" with port "8443" gives "[::1]:8443"; "example.com" on ws with port "80" gives
    // "example.com".
    bool ipv6 = target.host.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + target.host + "]" : target.host;
    bool defaultPort = target.port == (target.secure ? "443" : "80");
    return defaultPort ? host : host + ":" + target.port;
}

}  // namespace

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing the socket frees the connection without a close handshake; Close is the call that
// performs one.
Conn::~Conn() {
    if (!impl_ || !impl_->stream) return;
    beast::error_code ignored;
    impl_->socket().socket().close(ignored);
}

Result<std::unique_ptr<Conn>> Conn::Dial(const Context& ctx, std::string_view url, const DialOptions& options) {
    auto target = parseTarget(url);
    if (!target) return Fail(target.error());

    auto impl = std::make_unique<Impl>();
    // One deadline covers every dial step; remaining() is clamped at zero so a spent budget never
    // gives a negative timeout.
    auto deadline = std::chrono::steady_clock::now() + options.Timeout;
    auto remaining = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now()));
    };

    if (target->secure) {
        impl->tls.emplace(ssl::context::tls_client);
        if (options.SkipTLSVerify) {
            impl->tls->set_verify_mode(ssl::verify_none);
        } else {
            // The system's default trust store plus a host name check against the URL's host;
            // SkipTLSVerify turns both off.
            impl->tls->set_default_verify_paths();
            impl->tls->set_verify_mode(ssl::verify_peer);
            impl->tls->set_verify_callback(ssl::host_name_verification(target->host));
        }
        auto stream = MakeTLSStream(impl->ioc, *impl->tls, target->host);
        if (!stream) return Fail(stream.error());
        impl->stream = std::move(*stream);
    } else {
        impl->stream = MakePlainStream(impl->ioc);
    }

    tcp::resolver resolver(impl->ioc);
    tcp::resolver::results_type endpoints;
    // Closing the socket does not stop a name lookup, so resolver.cancel() is passed as run's
    // abort.
    auto resolved = impl->run(
        ctx, remaining(), "dial",
        [&](auto handler) {
            // The lookup's results land in endpoints before handler reports the error; the connect
            // step reads them from there.
            resolver.async_resolve(target->host, target->port,
                                   [&endpoints, handler](beast::error_code ec,
                                                         tcp::resolver::results_type found) mutable {
                                       endpoints = std::move(found);
                                       handler(ec);
                                   });
        },
        [&resolver] { resolver.cancel(); });
    if (!resolved) return Fail(resolved.error());
    auto connected = impl->run(ctx, remaining(), "dial", [&](auto handler) {
        impl->socket().async_connect(endpoints,
                                     [handler](beast::error_code ec, const tcp::endpoint&) mutable { handler(ec); });
    });
    if (!connected) return Fail(connected.error());

    if (target->secure) {
        auto shaken = impl->run(ctx, remaining(), "TLS handshake",
                                [&](auto handler) { impl->stream->AsyncTLSHandshake(handler); });
        if (!shaken) return Fail(shaken.error());
    }
    const std::string host = hostHeader(*target);
    auto upgraded = impl->run(ctx, remaining(), "handshake", [&](auto handler) {
        impl->stream->AsyncHandshake(host, target->resource, options.Header, handler);
    });
    if (!upgraded) return Fail(upgraded.error());
    // Conn's constructor is private, hence new rather than make_unique.
    return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

// message is only viewed; run blocks until the write ends, so the caller's text outlives the
// operation.
Status Conn::WriteText(const Context& ctx, std::string_view message, std::chrono::milliseconds timeout) {
    if (impl_->broken) return Fail("websocket: connection is broken");
    if (!impl_->stream) return Fail("websocket: not connected");
    return impl_->run(ctx, timeout, "write", [&](auto handler) { impl_->stream->AsyncWrite(message, handler); });
}

// Returns success when the handshake is skipped on a broken or streamless connection.
Status Conn::Close(const Context& ctx, std::uint16_t code, std::string_view reason, std::chrono::milliseconds timeout) {
    Status closed;
    if (!impl_->broken && impl_->stream) {
        closed = impl_->run(ctx, timeout, "close",
                            [&](auto handler) { impl_->stream->AsyncClose(code, reason, handler); });
    }
    // Marked broken and closed even after a failed handshake, so later writes fail instead of
    // using a half-closed socket.
    impl_->broken = true;
    if (impl_->stream) {
        beast::error_code ignored;
        impl_->socket().socket().close(ignored);
    }
    return closed;
}

}  // namespace common::websocket
