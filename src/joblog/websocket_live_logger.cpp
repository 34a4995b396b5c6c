/*
 * Carries live log batches over a WebSocket connection. Connect dials the feed URL, after
 * rewriting http(s) to ws(s) and attaching the job token, and keeps the connection in conn_. Send
 * writes one JSON text message per batch. Close ends and forgets the connection, so Connect can be
 * called again to reconnect.
 */
#include "joblog/websocket_live_logger.h"

#include <chrono>

#include <fmt/format.h>

#include "common/http_settings.h"
#include "common/json.h"
#include "common/strings.h"

namespace skerrow::joblog {

namespace {

// Dialling may take up to five minutes; each message write gets five seconds.
constexpr auto kDialTimeout = std::chrono::seconds(300);
constexpr auto kWriteTimeout = std::chrono::seconds(5);
constexpr std::string_view kFeedUserAgent = "skerrow/1.0.0";

}  // namespace

std::string WebsocketURL(std::string_view feedStreamURL) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (feedStreamURL.size() >= scheme.size() &&
            common::EqualFold(feedStreamURL.substr(0, scheme.size()), scheme)) {
            // The "s" keeps its letter case, as the scheme's case does not matter.
            std::string rest(feedStreamURL.substr(4));
            return "ws" + rest;
        }
    }
    return std::string(feedStreamURL);
}

WebsocketLivelogger::WebsocketLivelogger(std::shared_ptr<const protocol::AgentJobRequestMessage> jobRequest,
                                         std::shared_ptr<protocol::VssConnection> connection, std::string feedStreamURL)
    : JobRequest(std::move(jobRequest)), Connection(std::move(connection)), FeedStreamURL(std::move(feedStreamURL)) {}

WebsocketLivelogger::~WebsocketLivelogger() = default;

common::Status WebsocketLivelogger::Connect() {
    // Any old connection is closed first; a failed close is only traced and does not stop the new
    // dial.
    if (auto closed = Close(); !closed && Connection->Trace) {
        fmt::print("Failed to close old websocket connection {}\n", closed.error());
    }
    if (Connection->Trace) fmt::print("Try to connect to websocket {}\n", FeedStreamURL);

    common::websocket::DialOptions options;
    options.Timeout = kDialTimeout;
    // TLS checks are skipped if either the connection's client options or the global HTTP setting
    // asks for it.
    options.SkipTLSVerify = Connection->HTTPClient()->Options().SkipTLSVerify || common::http::SkipTLSCertValidation();
    options.Header = {{"Authorization", "Bearer " + Connection->Token}, {"User-Agent", std::string(kFeedUserAgent)}};
    auto conn = common::websocket::Conn::Dial(common::Context::Background(), WebsocketURL(FeedStreamURL), options);
    if (!conn) return common::Fail(conn.error());
    // conn_ is set only on success; after a failed dial it stays empty, because Close above has
    // reset it.
    conn_ = std::move(*conn);
    return {};
}

common::Status WebsocketLivelogger::SendLog(protocol::TimelineRecordFeedLinesWrapper batch) { return Send(batch); }

common::Status WebsocketLivelogger::Send(const protocol::TimelineRecordFeedLinesWrapper& batch) {
    // Fails before Connect, after Close, or after a failed Connect.
    if (!conn_) return common::Fail("missing websocket connection");
    return conn_->WriteText(common::Context::Background(), common::json::Marshal(batch), kWriteTimeout);
}

common::Status WebsocketLivelogger::Close() {
    if (!conn_) return {};
    auto closed = conn_->Close(common::Context::Background(), common::websocket::kCloseGoingAway, "Bye!");
    // The connection is forgotten even when the close fails, so a second Close returns success.
    conn_.reset();
    return closed;
}

}  // namespace skerrow::joblog
