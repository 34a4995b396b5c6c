// The HTTP side of a connection, plain or TLS.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "devservice/server/connection.h"

namespace skerrow::devservice::connection {

namespace {

constexpr std::uint32_t kMaxHeaderSize = 64 * 1024;
// What one read while an answer is held back takes at most.
constexpr std::size_t kWatchReadSize = 4096;

// One connection: reads requests one after the other, hands each to the
// handler and writes its answer. Everything runs on the connection's strand.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<const Shared> shared, bool fromLoopback, common::AnyStream stream)
        : stream_(std::move(stream)),
          timer_(stream_.get_executor()),
          shared_(std::move(shared)),
          fromLoopback_(fromLoopback) {}

    void Run() {
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->start(); });
    }

private:
    void start() {
        if (stream_.IsTLS()) {
            stream_.Socket().expires_after(kIdleTimeout);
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
        stream_.Socket().expires_after(kIdleTimeout);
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
        if (shared_->upgrade && beast::websocket::is_upgrade(message)) return upgrade(request);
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
        stream_.Socket().expires_never();  // the feed keeps its own time limits
        AcceptFeed(std::move(stream_), std::move(*receiver), parser_->release());
    }

    // While the answer is held back, a read tells when the client goes: it
    // ends with an error when the connection closes. Bytes that arrive
    // instead (a pipelined request) stay in the buffer for the next read.
    void watch() {
        if (buffer_.size() != 0) return;  // a pipelined request is waiting: no telling
        watching_ = true;
        stream_.Socket().expires_never();  // the handler decides how long it holds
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
        stream_.Socket().expires_after(kIdleTimeout);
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
        if (stream_.IsTLS()) {
            stream_.Socket().expires_after(std::chrono::seconds(30));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                self->stream_.Socket().close();
            });
        } else {
            beast::error_code ignored;
            stream_.Socket().socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    common::AnyStream stream_;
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

}  // namespace

void ServePlain(std::shared_ptr<const Shared> shared, bool fromLoopback, tcp::socket socket) {
    std::make_shared<Session>(std::move(shared), fromLoopback, common::AnyStream::Plain(std::move(socket)))->Run();
}

void ServeTLS(std::shared_ptr<const Shared> shared, bool fromLoopback, tcp::socket socket, ssl::context& tls) {
    std::make_shared<Session>(std::move(shared), fromLoopback, common::AnyStream::TLS(std::move(socket), tls))->Run();
}

}  // namespace skerrow::devservice::connection
