// The WebSocket live feed: each batch is one JSON text message on a
// connection to the job's feed URL, opened with the job's token.
#pragma once

#include <memory>
#include <string>

#include "common/websocket.h"
#include "joblog/live_logger.h"
#include "protocol/job_request_message.h"
#include "protocol/vss_connection.h"

namespace skerrow::joblog {

class WebsocketLivelogger : public LiveLogger {
public:
    WebsocketLivelogger(std::shared_ptr<const protocol::AgentJobRequestMessage> jobRequest,
                        std::shared_ptr<protocol::VssConnection> connection, std::string feedStreamURL);
    ~WebsocketLivelogger() override;

    // (Re)opens the connection to FeedStreamURL (an http(s) URL is dialled as
    // ws(s), whatever the letter case of its scheme).
    common::Status Connect();
    common::Status SendLog(protocol::TimelineRecordFeedLinesWrapper batch) override;
    // SendLog, the batch kept for a retry.
    common::Status Send(const protocol::TimelineRecordFeedLinesWrapper& batch);
    // Says goodbye (1001, "Bye!") and forgets the connection.
    common::Status Close() override;

    std::shared_ptr<const protocol::AgentJobRequestMessage> JobRequest;
    std::shared_ptr<protocol::VssConnection> Connection;
    std::string FeedStreamURL;

private:
    std::unique_ptr<common::websocket::Conn> conn_;
};

// The feed URL as a WebSocket URL: "http://" becomes "ws://" and "https://"
// "wss://", matched without regard to case.
std::string WebsocketURL(std::string_view feedStreamURL);

}  // namespace skerrow::joblog
