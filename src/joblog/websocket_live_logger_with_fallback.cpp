/*
 * Picks and drives the job's live log feed. SendLog opens a feed on first use: the WebSocket feed
 * when a URL is given and it connects, otherwise the classic logger unless ForceWebsock. current_
 * owns the active logger, and websocket_ aliases it only while it is the WebSocket one. A failed
 * WebSocket send is retried once after reconnecting, and the class falls back to the classic
 * logger when that fails. Close drops the current logger so that a later SendLog starts again.
 */
#include "joblog/websocket_live_logger_with_fallback.h"

#include <fmt/format.h>

#include "joblog/vss_live_logger.h"

namespace skerrow::joblog {

WebsocketLiveloggerWithFallback::WebsocketLiveloggerWithFallback(
    std::shared_ptr<const protocol::AgentJobRequestMessage> jobRequest,
    std::shared_ptr<protocol::VssConnection> connection, std::string feedStreamURL, bool forceWebsock)
    : JobRequest(std::move(jobRequest)),
      Connection(std::move(connection)),
      FeedStreamURL(std::move(feedStreamURL)),
      ForceWebsock(forceWebsock) {}

// Close errors are discarded here; only the public Close reports them.
void WebsocketLiveloggerWithFallback::closeCurrent() {
    if (current_) (void)current_->Close();
    current_.reset();
    websocket_ = nullptr;
}

void WebsocketLiveloggerWithFallback::Initialize() {
    closeCurrent();
    // Preset so that an empty FeedStreamURL leaves this as the reason.
    initError_ = common::Error("no websocket feed URL for a job that must use the websocket feed");
    if (!FeedStreamURL.empty()) {
        auto websocket = std::make_shared<WebsocketLivelogger>(JobRequest, Connection, FeedStreamURL);
        auto connected = websocket->Connect();
        if (connected) {
            // The raw alias stays valid while current_ owns the same object.
            websocket_ = websocket.get();
            current_ = std::move(websocket);
            return;
        }
        initError_ = connected.error();
        if (Connection->Trace) {
            fmt::print("Failed to connect to websocket {}, fallback to vsslogger\n", connected.error());
        }
    }
    // With ForceWebsock, current_ stays null and initError_ explains why.
    if (!ForceWebsock) InitializeVssLogger();
}

void WebsocketLiveloggerWithFallback::InitializeVssLogger() {
    closeCurrent();
    current_ = std::make_shared<VssLiveLogger>(JobRequest, Connection);
}

common::Status WebsocketLiveloggerWithFallback::SendLog(protocol::TimelineRecordFeedLinesWrapper batch) {
    // Feeds open lazily on the first batch, and again after Close.
    if (!current_) Initialize();
    // Only with ForceWebsock: no feed could be opened; the next batch tries again.
    if (!current_) return common::Fail(initError_);

    // Only the WebSocket feed is retried: it alone needs the batch again.
    auto sent = websocket_ != nullptr ? websocket_->Send(batch) : current_->SendLog(std::move(batch));
    if (sent) return sent;
    if (Connection->Trace) fmt::print("Failed to send webconsole log {}\n", sent.error());
    // Errors from the classic logger are returned without any retry.
    if (websocket_ == nullptr) return sent;

    auto reconnected = websocket_->Connect();
    if (!reconnected) {
        // With ForceWebsock the error is returned and websocket_ kept; the next batch fails to
        // send on the empty connection and tries to reconnect again.
        if (ForceWebsock) return reconnected;
        if (Connection->Trace) {
            fmt::print("Failed to reconnect to websocket {}, fallback to vsslogger\n", reconnected.error());
        }
        // From here on the classic logger carries this and every later batch.
        InitializeVssLogger();
        return current_->SendLog(std::move(batch));
    }
    auto resent = websocket_->Send(batch);
    if (resent || ForceWebsock) return resent;
    if (Connection->Trace) fmt::print("Failed to send webconsole log {}, fallback to vsslogger\n", resent.error());
    InitializeVssLogger();
    return current_->SendLog(std::move(batch));
}

common::Status WebsocketLiveloggerWithFallback::Close() {
    if (!current_) return {};
    auto closed = current_->Close();
    // Resetting makes the next SendLog call Initialize again.
    current_.reset();
    websocket_ = nullptr;
    return closed;
}

}  // namespace skerrow::joblog
