// A live logger that keeps every batch it is given.
#pragma once

#include <mutex>
#include <vector>

#include "joblog/live_logger.h"

namespace skerrow::testing {

// SendLog appends each batch under the mutex, so batches from several threads keep their arrival
// order, and Batches returns a copy taken under the same lock. SendLog and Close always report
// success.
class RecordingLiveLogger : public joblog::LiveLogger {
public:
    common::Status SendLog(protocol::TimelineRecordFeedLinesWrapper batch) override {
        std::lock_guard lock(mutex_);
        batches_.push_back(std::move(batch));
        return {};
    }
    common::Status Close() override { return {}; }

    std::vector<protocol::TimelineRecordFeedLinesWrapper> Batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<protocol::TimelineRecordFeedLinesWrapper> batches_;
};

}  // namespace skerrow::testing
