// A live feed that never makes the writer wait for the network: batches and
// blocks of text go into a queue of 64 and a sending task hands them to the
// inner logger, merging the lines of one record that arrive within one merge
// window into batches of at most kMaxMergedLines lines (a batch given larger
// is sent as it is), so that a chatty step does not gather its whole output
// in memory; a full batch goes out at once. Blocks of text are split into
// lines on the sending task, not on the writer's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "joblog/live_logger.h"

namespace skerrow::joblog {

inline constexpr std::size_t kLiveQueueCapacity = 64;
inline constexpr std::size_t kMaxMergedLines = 4096;

class BufferedLiveLogger : public LiveLogger {
public:
    explicit BufferedLiveLogger(std::shared_ptr<LiveLogger> inner,
                                std::chrono::steady_clock::duration mergeWindow = std::chrono::seconds(1));
    ~BufferedLiveLogger() override;
    BufferedLiveLogger(const BufferedLiveLogger&) = delete;
    BufferedLiveLogger& operator=(const BufferedLiveLogger&) = delete;

    // Queues the batch (waiting while 64 wait); starts the sending task on
    // first use. Never fails.
    common::Status SendLog(protocol::TimelineRecordFeedLinesWrapper batch) override;
    // Queues the block as SendLog queues a batch.
    common::Status SendText(std::string stepID, std::int64_t startLine, std::int64_t count,
                            std::string_view text) override;
    // Waits until every queued batch has been handed to the inner logger,
    // ends the sending task and closes the inner logger (a feed ends with its
    // closing handshake); gives the inner logger's error. A later SendLog
    // starts anew.
    common::Status Close() override;

private:
    struct Queue;
    struct Item;
    // The queue, and its sending task started on first use; mutex_ held.
    Queue& started();
    void send(Queue& queue);

    std::shared_ptr<LiveLogger> inner_;
    std::chrono::steady_clock::duration mergeWindow_;
    // SendLog and Close may come from different tasks.
    std::mutex mutex_;
    std::shared_ptr<Queue> queue_;
    std::thread task_;
};

}  // namespace skerrow::joblog
