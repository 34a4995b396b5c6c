#include "devservice/server/http_server.h"

#include <openssl/ssl.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <optional>
#include <thread>
#include <vector>

#include "devservice/crypto/tls_certificate.h"

namespace skerrow::devservice {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace websocket = beast::websocket;
using net::ip::tcp;

constexpr std::uint32_t kMaxHeaderSize = 64 * 1024;
// How long a connection may sit in one read or write, idle keep-alive included.
constexpr auto kIdleTimeout = std::chrono::minutes(5);
// What one read while an answer is held back takes at most.
constexpr std::size_t kWatchReadSize = 4096;

// What every connection of a server shares.
struct Shared {
    RequestHandler handler;
    UpgradeHandler upgrade;   // empty: upgrade requests are plain requests
    std::string scheme;       // "http" or "https"
    std::string defaultHost;  // host and port for requests that name none
};

bool isLoopback(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return address.is_loopback();
}

// A connection upgraded to a WebSocket: hands each text message to the
// receiver, answers pings and the close frame, ignores binary messages.
// Everything runs on the connection's strand.
template <class Stream>
class FeedSession : public std::enable_shared_from_this<FeedSession<Stream>> {
public:
    FeedSession(Stream&& stream, FeedReceiver receiver) : ws_(std::move(stream)), receiver_(std::move(receiver)) {}

    void Accept(http::request<http::string_body> request) {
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
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    websocket::stream<Stream> ws_;
    FeedReceiver receiver_;
    http::request<http::string_body> request_;
    beast::flat_buffer buffer_;
};

// One connection: reads requests one after the other, hands each to the
// handler and writes its answer. Everything runs on the connection's strand.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    static constexpr bool kTLS = !std::is_same_v<Stream, beast::tcp_stream>;

    template <class... StreamArgs>
    Session(std::shared_ptr<const Shared> shared, bool fromLoopback, StreamArgs&&... streamArgs)
        : stream_(std::forward<StreamArgs>(streamArgs)...),
          timer_(stream_.get_executor()),
          shared_(std::move(shared)),
          fromLoopback_(fromLoopback) {}

    void Run() {
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->start(); });
    }

private:
    void start() {
        if constexpr (kTLS) {
            beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
            stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (!ec) self->read();
            });
        } else {
            read();
        }
    }

    void read() {
        parser_.emplace();
        parser_->body_limit(kMaxBodySize);
        parser_->header_limit(kMaxHeaderSize);
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->onHeader(ec);
                                });
    }

    // A client that waits for "100 Continue" before it sends a body gets it.
    void onHeader(beast::error_code ec) {
        if (ec) return onError(ec);
        version_ = parser_->get().version();
        if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) return readBody();
        continue_ = http::response<http::empty_body>(http::status::continue_, version_);
        http::async_write(stream_, continue_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->readBody();
        });
    }

    void readBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->onError(ec);
                             self->onRequest();
                         });
    }

    void onError(beast::error_code ec) {
        if (ec == http::error::end_of_stream) return close();
        if (ec == http::error::body_limit) return send(Response::Message(413, "the request body is too large"), false);
        if (ec == http::error::header_limit)
            return send(Response::Message(431, "the request header is too large"), false);
        if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
            return send(Response::Message(400, "malformed request"), false);
        }
        // Timeouts, resets, TLS failures: the connection is gone.
    }

    void onRequest() {
        auto& message = parser_->get();
        Request request;
        request.method = std::string(message.method_string());
        if (auto parsed = ParseTarget(message.target(), request); !parsed) {
            return send(Response::Message(400, parsed.error().Message()), false);
        }
        for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
        request.body = std::move(message.body());
        const std::string_view host = message[http::field::host];
        request.baseURL = fmt::format("{}://{}", shared_->scheme, host.empty() ? shared_->defaultHost : host);
        request.fromLoopback = fromLoopback_;
        if (shared_->upgrade && websocket::is_upgrade(message)) return upgrade(request);
        auto [context, clientGone] = common::Context::WithCancel(common::Context::Background());
        request.context = std::move(context);
        clientGone_ = std::move(clientGone);
        answered_ = false;
        const bool keepAlive = message.keep_alive();
        shared_->handler(request, [self = this->shared_from_this(), keepAlive](Response response) {
            net::dispatch(self->stream_.get_executor(), [self, keepAlive, response = std::move(response)]() mutable {
                self->send(std::move(response), keepAlive);
            });
        });
        if (!answered_) watch();
    }

    // The connection leaves this session: it serves the feed from here on,
    // or ends after the refusal is sent.
    void upgrade(const Request& request) {
        auto receiver = shared_->upgrade(request);
        if (!receiver) return send(std::move(receiver.error()), false);
        beast::get_lowest_layer(stream_).expires_never();  // the feed keeps its own time limits
        std::make_shared<FeedSession<Stream>>(std::move(stream_), std::move(*receiver))->Accept(parser_->release());
    }

    // While the answer is held back, a read tells when the client goes: it
    // ends with an error when the connection closes. Bytes that arrive
    // instead (a pipelined request) stay in the buffer for the next read.
    void watch() {
        if (buffer_.size() != 0) return;  // a pipelined request is waiting: no telling
        watching_ = true;
        beast::get_lowest_layer(stream_).expires_never();  // the handler decides how long it holds
        stream_.async_read_some(buffer_.prepare(kWatchReadSize),
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->onWatch(ec, n);
                                });
    }

    void onWatch(beast::error_code ec, std::size_t n) {
        watching_ = false;
        if (ec) {
            if (!answered_) clientGone_();
            return;
        }
        buffer_.commit(n);
        if (readAfterWatch_) {
            readAfterWatch_ = false;
            read();
        }
    }

    void send(Response response, bool keepAlive) {
        if (!answered_) {
            answered_ = true;
            clientGone_ = nullptr;
        }
        if (response.delay > std::chrono::milliseconds::zero()) {
            timer_.expires_after(response.delay);
            response.delay = {};
            timer_.async_wait([self = this->shared_from_this(), keepAlive,
                               response = std::move(response)](beast::error_code ec) mutable {
                if (!ec) self->send(std::move(response), keepAlive);
            });
            return;
        }
        response_ = http::response<http::string_body>();
        response_.version(version_);
        response_.result(static_cast<unsigned>(response.status));
        response_.set(http::field::server, "skerrow-devservice");
        if (!response.contentType.empty()) response_.set(http::field::content_type, response.contentType);
        for (const auto& [name, value] : response.headers) response_.set(name, value);
        response_.body() = std::move(response.body);
        if (response.declaredLength) keepAlive = false;
        response_.keep_alive(keepAlive);
        response_.prepare_payload();
        if (response.declaredLength) response_.content_length(*response.declaredLength);
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        http::async_write(stream_, response_,
                          [self = this->shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                              if (ec) return;
                              if (!keepAlive) return self->close();
                              if (self->watching_)
                                  self->readAfterWatch_ = true;  // the watch's read goes on as the next one
                              else self->read();
                          });
    }

    void close() {
        if constexpr (kTLS) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                beast::get_lowest_layer(self->stream_).close();
            });
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    Stream stream_;
    net::steady_timer timer_;
    std::shared_ptr<const Shared> shared_;
    const bool fromLoopback_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    unsigned version_ = 11;
    http::response<http::empty_body> continue_;
    http::response<http::string_body> response_;
    common::CancelFunc clientGone_;  // ends the current request's context
    bool answered_ = true;           // the current request's answer is on its way
    bool watching_ = false;          // a watch read is outstanding
    bool readAfterWatch_ = false;    // the answer is written; the watch read continues the connection
};

using PlainSession = Session<beast::tcp_stream>;
using TLSSession = Session<beast::ssl_stream<beast::tcp_stream>>;

struct ListenAddress {
    std::string host;
    std::string port;
};

common::Result<ListenAddress> parseListen(std::string_view listen) {
    const auto colon = listen.rfind(':');
    std::uint16_t port = 0;
    const std::string_view portText = colon == std::string_view::npos ? "" : listen.substr(colon + 1);
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (colon == std::string_view::npos || portText.empty() || error != std::errc() ||
        end != portText.data() + portText.size()) {
        return common::Fail(common::Errorf("invalid listen address {}: expected host:port", listen));
    }
    std::string_view host = listen.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    return ListenAddress{std::string(host), std::string(portText)};
}

// The host and port of the bound endpoint as a URL names them; a loopback
// address stands in for "all addresses".
std::string urlHost(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_unspecified()) {
        address = address.is_v6() ? net::ip::address(net::ip::address_v6::loopback())
                                  : net::ip::address(net::ip::address_v4::loopback());
    }
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

common::Result<std::unique_ptr<ssl::context>> tlsContext(const std::string& listenHost) {
    std::vector<std::string> hosts{"localhost", "127.0.0.1", "::1"};
    if (!listenHost.empty() && std::ranges::find(hosts, listenHost) == hosts.end()) hosts.push_back(listenHost);
    auto certificate = MakeSelfSignedCertificate(hosts);
    if (!certificate) return common::Fail(certificate.error());
    try {
        auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
        SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
        context->use_certificate_chain(net::buffer(certificate->CertificatePEM));
        context->use_private_key(net::buffer(certificate->PrivateKeyPEM), ssl::context::pem);
        return context;
    } catch (const boost::system::system_error& e) {
        return common::Fail(common::Errorf("failed to set up TLS: {}", e.what()));
    }
}

}  // namespace

struct HttpServer::Impl {
    explicit Impl(int threads) : ioc(threads) {}

    void accept() {
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
            if (!ec) {
                beast::error_code ignored;
                const bool loopback = isLoopback(socket.remote_endpoint(ignored).address());
                if (tls) std::make_shared<TLSSession>(shared, loopback, std::move(socket), *tls)->Run();
                else std::make_shared<PlainSession>(shared, loopback, std::move(socket))->Run();
            }
            accept();
        });
    }

    // Sessions live in the handlers queued on the io_context and end with it,
    // so the io_context goes before the TLS context their streams use.
    std::unique_ptr<ssl::context> tls;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::shared_ptr<const Shared> shared;
    std::string baseURL;
    std::vector<std::thread> threads;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

common::Result<std::unique_ptr<HttpServer>> HttpServer::Start(const ServerOptions& options, RequestHandler handler,
                                                              UpgradeHandler upgrade) {
    const auto listen = parseListen(options.listen);
    if (!listen) return common::Fail(listen.error());
    auto impl = std::make_unique<Impl>(std::max(1, options.threads));

    beast::error_code ec;
    tcp::resolver resolver(impl->ioc);
    const auto endpoints = resolver.resolve(listen->host, listen->port, tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) {
        return common::Fail(common::Errorf("failed to resolve {}: {}", options.listen, ec.message()));
    }
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    auto& acceptor = impl->acceptor;
    if (acceptor.open(endpoint.protocol(), ec); !ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return common::Fail(common::Errorf("failed to listen on {}: {}", options.listen, ec.message()));
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) return common::Fail(common::Errorf("failed to listen on {}: {}", options.listen, ec.message()));

    if (options.tls) {
        auto context = tlsContext(listen->host);
        if (!context) return common::Fail(context.error());
        impl->tls = std::move(*context);
    }
    const std::string scheme = options.tls ? "https" : "http";
    impl->shared = std::make_shared<const Shared>(Shared{std::move(handler), std::move(upgrade), scheme,
                                                         urlHost(bound)});
    impl->baseURL = fmt::format("{}://{}", scheme, urlHost(bound));
    impl->accept();
    for (int i = 0; i < std::max(1, options.threads); ++i) {
        impl->threads.emplace_back([ioc = &impl->ioc] { ioc->run(); });
    }
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::string HttpServer::BaseURL() const { return impl_->baseURL; }

void HttpServer::Stop() {
    impl_->ioc.stop();
    for (auto& thread : impl_->threads) thread.join();
    impl_->threads.clear();
}

}  // namespace skerrow::devservice
