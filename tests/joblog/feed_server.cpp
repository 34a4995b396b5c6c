/*
 * Runs a WebSocket server on a loopback port for tests: a background thread accepts one connection
 * at a time, reads the HTTP request, records its headers, then either refuses it with 403 or
 * accepts the WebSocket and stores each message until the client closes or DropAfter messages
 * arrive. The thread and the accessor methods share one State through a shared_ptr, guarded by its
 * single mutex. WaitClosed blocks on a condition variable until a close code is recorded. The
 * destructor sets stopping and connects to its own port to wake the blocked accept before joining
 * the thread.
 */
#include "joblog/feed_server.h"

#include <condition_variable>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace skerrow::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// connections counts requests read; headers holds only the latest request's headers with lowercase
// names; a lastClose code of 0 means no close frame has arrived yet.
struct FeedServer::State {
    FeedServerOptions options;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    mutable std::mutex mutex;
    mutable std::condition_variable closed;
    std::vector<std::string> messages;
    std::map<std::string, std::string> headers;
    int connections = 0;
    std::pair<std::uint16_t, std::string> lastClose{0, ""};
    bool stopping = false;
};

namespace {

// Serves the connection synchronously on the accept thread, so a second client waits until the
// first connection ends.
void serveOne(FeedServer::State& state, tcp::socket socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::read(socket, buffer, request, ec);
    // A request that cannot be read is neither counted nor recorded.
    if (ec) return;
    {
        std::lock_guard lock(state.mutex);
        ++state.connections;
        state.headers.clear();
        for (const auto& field : request) {
            std::string name(field.name_string());
            // Names are lowercased so tests can look up e.g. "Authorization" as "authorization"
            // whatever case the client sent.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            state.headers[name] = std::string(field.value());
        }
    }
    if (state.options.Refuse) {
        beast::http::response<beast::http::string_body> refused{beast::http::status::forbidden, request.version()};
        refused.body() = "no feed for you";
        refused.prepare_payload();
        beast::http::write(socket, refused, ec);
        return;
    }
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(request, ec);
    if (ec) return;
    int received = 0;
    for (;;) {
        beast::flat_buffer message;
        ws.read(message, ec);
        // A close frame from the client stores its code and reason and wakes any WaitClosed.
        if (ec == beast::websocket::error::closed) {
            std::lock_guard lock(state.mutex);
            state.lastClose = {ws.reason().code, std::string(ws.reason().reason.data(), ws.reason().reason.size())};
            state.closed.notify_all();
            return;
        }
        if (ec) return;
        std::lock_guard lock(state.mutex);
        state.messages.push_back(beast::buffers_to_string(message.data()));
        // With DropAfter 2, the socket is closed right after the second message is stored, without
        // a close frame, so the client sees the connection drop; 0 never drops.
        if (state.options.DropAfter > 0 && ++received >= state.options.DropAfter) {
            beast::get_lowest_layer(ws).close();
            return;
        }
    }
}

}  // namespace

FeedServer::FeedServer(FeedServerOptions options) : state_(std::make_shared<State>()) {
    state_->options = options;
    // Port 0 lets the system pick a free port, which URL reads back from the acceptor.
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // The thread holds its own copy of the shared_ptr, so State outlives the FeedServer object
    // while the thread runs.
    thread_ = std::thread([state = state_] {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket(state->ioc);
            state->acceptor.accept(socket, ec);
            {
                std::lock_guard lock(state->mutex);
                // stopping is checked after accept returns, so the destructor's wake-up connection
                // is discarded instead of served.
                if (state->stopping) return;
            }
            if (ec) return;
            serveOne(*state, std::move(socket));
        }
    });
}

FeedServer::~FeedServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    // Wake the accept with a connection of our own.
    beast::error_code ec;
    tcp::socket wake(state_->ioc);
    // A failed connect is ignored here.
    wake.connect(state_->acceptor.local_endpoint(), ec);
    thread_.join();
}

std::string FeedServer::URL() const {
    // The path /feed is only given to clients; serveOne does not check the request target.
    return "http://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + "/feed";
}

std::vector<std::string> FeedServer::Messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
}

std::map<std::string, std::string> FeedServer::Headers() const {
    std::lock_guard lock(state_->mutex);
    return state_->headers;
}

int FeedServer::Connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

bool FeedServer::WaitClosed() const {
    std::unique_lock lock(state_->mutex);
    // Returns false if no close code arrives within 10 seconds.
    return state_->closed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->lastClose.first != 0; });
}

std::pair<std::uint16_t, std::string> FeedServer::LastClose() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastClose;
}

}  // namespace skerrow::testing
