// The live feed of a job's console lines: batches of new lines of one record,
// sent while the job runs. Implementations are stacked (buffering, WebSocket
// with fallback, the classic line-feed call).
#pragma once

#include "common/error.h"
#include "protocol/timeline_calls.h"

namespace skerrow::joblog {

class LiveLogger {
public:
    virtual ~LiveLogger() = default;
    // Sends one batch of lines of one record.
    virtual common::Status SendLog(protocol::TimelineRecordFeedLinesWrapper batch) = 0;
    // Ends the feed; a later SendLog may open it again.
    virtual common::Status Close() = 0;
};

}  // namespace skerrow::joblog
