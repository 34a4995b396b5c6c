// The live feed of a job's console lines: batches of new lines of one record,
// sent while the job runs. Implementations are stacked (buffering, WebSocket
// with fallback, the classic line-feed call).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "joblog/live_lines.h"
#include "protocol/timeline_calls.h"

namespace skerrow::joblog {

class LiveLogger {
public:
    virtual ~LiveLogger() = default;
    // Sends one batch of lines of one record.
    virtual common::Status SendLog(protocol::TimelineRecordFeedLinesWrapper batch) = 0;
    // Sends the live lines of a block of log text (AppendLiveLines; count
    // is CountLiveLines(text)) as one batch of the record, its first line
    // numbered startLine. A buffering feed splits the text on its own task.
    virtual common::Status SendText(std::string stepID, std::int64_t startLine, std::int64_t count,
                                    std::string_view text) {
        protocol::TimelineRecordFeedLinesWrapper batch;
        batch.Value.reserve(static_cast<std::size_t>(count));
        AppendLiveLines(batch.Value, text);
        batch.Count = count;
        batch.StepID = std::move(stepID);
        batch.StartLine = startLine;
        return SendLog(std::move(batch));
    }
    // Ends the feed; a later SendLog may open it again.
    virtual common::Status Close() = 0;
};

}  // namespace skerrow::joblog
