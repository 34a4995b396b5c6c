// The classic live feed: each batch is posted to the record's console-line
// feed of the job's timeline.
#pragma once

#include <memory>

#include "joblog/live_logger.h"
#include "protocol/job_request_message.h"
#include "protocol/vss_connection.h"

namespace skerrow::joblog {

class VssLiveLogger : public LiveLogger {
public:
    VssLiveLogger(std::shared_ptr<const protocol::AgentJobRequestMessage> jobRequest,
                  std::shared_ptr<protocol::VssConnection> connection)
        : JobRequest(std::move(jobRequest)), Connection(std::move(connection)) {}

    common::Status SendLog(protocol::TimelineRecordFeedLinesWrapper batch) override;
    common::Status Close() override { return {}; }

    std::shared_ptr<const protocol::AgentJobRequestMessage> JobRequest;
    std::shared_ptr<protocol::VssConnection> Connection;
};

}  // namespace skerrow::joblog
