/*
 * Runs the listener. Start parses and resolves the listen address, binds, optionally builds a TLS
 * context around a fresh self-signed certificate, then queues the first accept and starts the
 * worker threads on one io_context. Each accepted socket goes, on its own strand, to the plain or
 * TLS connection code with the Shared data and a loopback flag. Stop halts the io_context and
 * joins the threads, and the destructor calls it.
 */
#include "devservice/server/http_server.h"

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <charconv>
#include <thread>
#include <vector>

#include "devservice/crypto/tls_certificate.h"
#include "devservice/server/connection.h"

namespace skerrow::devservice {

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using net::ip::tcp;

bool isLoopback(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return address.is_loopback();
}

struct ListenAddress {
    std::string host;
    std::string port;
};

common::Result<ListenAddress> parseListen(std::string_view listen) {
    // The split is at the last colon, so "[::1]:8080" gives host "::1" and port "8080". A missing
    // colon, an empty port, non-digits or a value above 65535 fails.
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
        // A strand per connection keeps each session's handlers serialized while several threads
        // run the io_context.
        acceptor.async_accept(net::make_strand(ioc), [this](boost::system::error_code ec, tcp::socket socket) {
            // Cancellation or a closed acceptor ends the loop. Any other accept error skips that
            // socket and accepts again.
            if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
            if (!ec) {
                boost::system::error_code ignored;
                // If the peer address cannot be read, the default address is not loopback, so the
                // connection counts as remote.
                const bool loopback = isLoopback(socket.remote_endpoint(ignored).address());
                if (tls) connection::ServeTLS(shared, loopback, std::move(socket), *tls);
                else connection::ServePlain(shared, loopback, std::move(socket));
            }
            accept();
        });
    }

    // Sessions live in the handlers queued on the io_context and end with it,
    // so the io_context goes before the TLS context their streams use.
    std::unique_ptr<ssl::context> tls;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::shared_ptr<const connection::Shared> shared;
    std::string baseURL;
    std::vector<std::thread> threads;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

common::Result<std::unique_ptr<HttpServer>> HttpServer::Start(const ServerOptions& options, RequestHandler handler,
                                                              UpgradeHandler upgrade) {
    const auto listen = parseListen(options.listen);
    if (!listen) return common::Fail(listen.error());
    // A zero or negative thread count becomes one thread, here and in the loop below.
    auto impl = std::make_unique<Impl>(std::max(1, options.threads));

    boost::system::error_code ec;
    tcp::resolver resolver(impl->ioc);
    // numeric_service takes the port text as a number, never as a service name. Only the first
    // resolved endpoint is used.
    const auto endpoints = resolver.resolve(listen->host, listen->port, tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) {
        return common::Fail(common::Errorf("failed to resolve {}: {}", options.listen, ec.message()));
    }
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    auto& acceptor = impl->acceptor;
    // These steps share ec, and each runs only if every earlier one succeeded.
    if (acceptor.open(endpoint.protocol(), ec); !ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return common::Fail(common::Errorf("failed to listen on {}: {}", options.listen, ec.message()));
    // With port 0, the bound endpoint holds the port the system picked, which BaseURL and
    // defaultHost then report.
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) return common::Fail(common::Errorf("failed to listen on {}: {}", options.listen, ec.message()));

    if (options.tls) {
        auto context = tlsContext(listen->host);
        if (!context) return common::Fail(context.error());
        impl->tls = std::move(*context);
    }
    const std::string scheme = options.tls ? "https" : "http";
    impl->shared = std::make_shared<const connection::Shared>(connection::Shared{std::move(handler), std::move(upgrade),
                                                                                 scheme, urlHost(bound)});
    impl->baseURL = fmt::format("{}://{}", scheme, urlHost(bound));
    // The first accept is queued before any thread runs the io_context, so connections are served
    // as soon as a thread starts.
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
    // Clearing the list lets a second call, such as the destructor's after an explicit Stop, join
    // nothing.
    impl_->threads.clear();
}

}  // namespace skerrow::devservice
