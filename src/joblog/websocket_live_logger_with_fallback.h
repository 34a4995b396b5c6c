// The live feed of a job: the WebSocket feed when the job names one, else
// (or once the feed fails) the classic console-line call, unless the job
// must use the WebSocket feed.
#pragma once

#include <memory>
#include <string>

#include "joblog/live_logger.h"
#include "joblog/websocket_live_logger.h"
#include "protocol/job_request_message.h"
#include "protocol/vss_connection.h"

namespace skerrow::joblog {

class WebsocketLiveloggerWithFallback : public LiveLogger {
public:
    WebsocketLiveloggerWithFallback(std::shared_ptr<const protocol::AgentJobRequestMessage> jobRequest,
                                    std::shared_ptr<protocol::VssConnection> connection, std::string feedStreamURL,
                                    bool forceWebsock);

    // Chooses the current logger: the WebSocket feed if it connects, else the
    // classic call unless ForceWebsock.
    void Initialize();
    // Makes the classic call the current logger for the rest of the job.
    void InitializeVssLogger();
    common::Status SendLog(protocol::TimelineRecordFeedLinesWrapper batch) override;
    common::Status Close() override;

    std::shared_ptr<const protocol::AgentJobRequestMessage> JobRequest;
    std::shared_ptr<protocol::VssConnection> Connection;
    std::string FeedStreamURL;
    bool ForceWebsock = false;

private:
    void closeCurrent();

    std::shared_ptr<LiveLogger> current_;
    // current_ when it is the WebSocket feed, else null.
    WebsocketLivelogger* websocket_ = nullptr;
    // Why the last Initialize left no current logger.
    common::Error initError_;
};

}  // namespace skerrow::joblog
