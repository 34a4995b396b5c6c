/*
 * Sends live log batches to the job's timeline through the classic connection.
 */
#include "joblog/vss_live_logger.h"

namespace skerrow::joblog {

common::Status VssLiveLogger::SendLog(protocol::TimelineRecordFeedLinesWrapper batch) {
    // Without a plan there is no feed to post to, so nothing is sent.
    if (!JobRequest->Plan) return common::Fail("cannot send console lines: the job has no plan");
    return protocol::SendLogLines(*Connection, *JobRequest->Plan, JobRequest->Timeline.ID, batch);
}

}  // namespace skerrow::joblog
