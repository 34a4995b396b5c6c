#include "common/websocket.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/ssl.h>

#include "common/strings.h"

namespace common::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ssl = net::ssl;
using net::ip::tcp;

using PlainStream = beast::websocket::stream<beast::tcp_stream>;
using TLSStream = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Conn::Impl {
    net::io_context ioc;
    std::optional<ssl::context> tls;
    std::variant<std::monostate, PlainStream, TLSStream> stream;
    bool broken = false;

    beast::tcp_stream& socket() {
        if (auto* plain = std::get_if<PlainStream>(&stream)) return plain->next_layer();
        return beast::get_lowest_layer(std::get<TLSStream>(stream));
    }

    // Runs one asynchronous operation started by start(handler) to its end,
    // within timeout and until ctx ends; gives its error. A timeout or a
    // cancellation closes the socket, which ends the operation, and calls
    // abort for work the socket does not own (a name lookup).
    template <class Start>
    Status run(const Context& ctx, std::chrono::milliseconds timeout, std::string_view what, Start start,
               std::function<void()> abort = {}) {
        if (ctx.Done()) return Fail(ctx.Err());
        ioc.restart();
        std::optional<beast::error_code> result;
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        bool cancelled = false;
        auto stop = [this, &abort] {
            if (abort) abort();
            beast::error_code ignored;
            socket().socket().close(ignored);
        };
        auto registration = ctx.OnDone([this, &cancelled, &stop] {
            net::post(ioc, [&cancelled, &stop] {
                cancelled = true;
                stop();
            });
        });
        ioc.run_for(timeout);
        bool timedOut = !result.has_value();
        if (timedOut) {
            stop();
            ioc.restart();
            ioc.run();
        }
        registration = DoneRegistration();
        ioc.restart();
        ioc.poll();  // a posted cancellation that came too late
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
    if (!target.host.empty() && target.host.front() == '[') target.host = target.host.substr(1, target.host.size() - 2);
    if (target.host.empty()) return Fail(fmt::format("websocket: URL {} has no host", Quote(text)));
    target.port = parsed->has_port() ? std::string(parsed->port()) : (target.secure ? "443" : "80");
    target.resource = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) target.resource += "?" + std::string(parsed->encoded_query());
    return target;
}

// The Host header: the host with its port when it is not the scheme's own.
std::string hostHeader(const Target& target) {
    bool ipv6 = target.host.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + target.host + "]" : target.host;
    bool defaultPort = target.port == (target.secure ? "443" : "80");
    return defaultPort ? host : host + ":" + target.port;
}

template <class Stream>
void prepare(Stream& ws, const http::Headers& headers) {
    ws.set_option(beast::websocket::stream_base::decorator([headers](beast::websocket::request_type& request) {
        for (const auto& [name, value] : headers) request.set(name, value);
    }));
    ws.text(true);
}

}  // namespace

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Conn::~Conn() {
    if (!impl_ || std::holds_alternative<std::monostate>(impl_->stream)) return;
    beast::error_code ignored;
    impl_->socket().socket().close(ignored);
}

Result<std::unique_ptr<Conn>> Conn::Dial(const Context& ctx, std::string_view url, const DialOptions& options) {
    auto target = parseTarget(url);
    if (!target) return Fail(target.error());

    auto impl = std::make_unique<Impl>();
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
            impl->tls->set_default_verify_paths();
            impl->tls->set_verify_mode(ssl::verify_peer);
            impl->tls->set_verify_callback(ssl::host_name_verification(target->host));
        }
        auto& ws = impl->stream.emplace<TLSStream>(impl->ioc, *impl->tls);
        if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), target->host.c_str())) {
            return Fail("websocket: cannot set the TLS server name");
        }
    } else {
        impl->stream.emplace<PlainStream>(impl->ioc);
    }

    tcp::resolver resolver(impl->ioc);
    tcp::resolver::results_type endpoints;
    auto resolved = impl->run(
        ctx, remaining(), "dial",
        [&](auto handler) {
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

    std::string host = hostHeader(*target);
    Status upgraded;
    if (auto* ws = std::get_if<TLSStream>(&impl->stream)) {
        auto shaken = impl->run(ctx, remaining(), "TLS handshake", [&](auto handler) {
            ws->next_layer().async_handshake(ssl::stream_base::client, handler);
        });
        if (!shaken) return Fail(shaken.error());
        prepare(*ws, options.Header);
        upgraded = impl->run(ctx, remaining(), "handshake",
                             [&](auto handler) { ws->async_handshake(host, target->resource, handler); });
    } else {
        auto& plain = std::get<PlainStream>(impl->stream);
        prepare(plain, options.Header);
        upgraded = impl->run(ctx, remaining(), "handshake",
                             [&](auto handler) { plain.async_handshake(host, target->resource, handler); });
    }
    if (!upgraded) return Fail(upgraded.error());
    return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

Status Conn::WriteText(const Context& ctx, std::string_view message, std::chrono::milliseconds timeout) {
    if (impl_->broken) return Fail("websocket: connection is broken");
    return std::visit(
        [&](auto& ws) -> Status {
            if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
                return Fail("websocket: not connected");
            } else {
                return impl_->run(ctx, timeout, "write", [&](auto handler) {
                    ws.async_write(net::buffer(message.data(), message.size()), handler);
                });
            }
        },
        impl_->stream);
}

Status Conn::Close(const Context& ctx, std::uint16_t code, std::string_view reason, std::chrono::milliseconds timeout) {
    Status closed;
    if (!impl_->broken) {
        closed = std::visit(
            [&](auto& ws) -> Status {
                if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
                    return {};
                } else {
                    beast::websocket::close_reason why(static_cast<beast::websocket::close_code>(code),
                                                       beast::string_view(reason.data(), reason.size()));
                    return impl_->run(ctx, timeout, "close", [&](auto handler) { ws.async_close(why, handler); });
                }
            },
            impl_->stream);
    }
    impl_->broken = true;
    if (!std::holds_alternative<std::monostate>(impl_->stream)) {
        beast::error_code ignored;
        impl_->socket().socket().close(ignored);
    }
    return closed;
}

}  // namespace common::websocket
