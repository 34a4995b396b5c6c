#include "joblog/buffered_live_logger.h"

#include <optional>
#include <utility>

namespace skerrow::joblog {

using Batch = protocol::TimelineRecordFeedLinesWrapper;
using Clock = std::chrono::steady_clock;

// A bounded queue that can be closed: batches still queued are taken after
// the close, then takers learn that it is over.
struct BufferedLiveLogger::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch> batches;
    bool closed = false;

    void Push(Batch batch) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return batches.size() < kLiveQueueCapacity; });
        batches.push_back(std::move(batch));
        changed.notify_all();
    }

    void Close() {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }

    // The next batch; nothing when the queue is closed and empty, or when
    // the deadline passes first.
    std::optional<Batch> Pop(std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex);
        auto ready = [&] { return !batches.empty() || closed; };
        if (deadline) {
            if (!changed.wait_until(lock, *deadline, ready)) return std::nullopt;
        } else {
            changed.wait(lock, ready);
        }
        if (batches.empty()) return std::nullopt;
        Batch batch = std::move(batches.front());
        batches.pop_front();
        changed.notify_all();
        return batch;
    }
};

BufferedLiveLogger::BufferedLiveLogger(std::shared_ptr<LiveLogger> inner, Clock::duration mergeWindow)
    : inner_(std::move(inner)), mergeWindow_(mergeWindow) {}

BufferedLiveLogger::~BufferedLiveLogger() { (void)Close(); }

common::Status BufferedLiveLogger::SendLog(Batch batch) {
    std::lock_guard lock(mutex_);
    if (!queue_) {
        queue_ = std::make_shared<Queue>();
        task_ = std::thread([this, queue = queue_] { send(*queue); });
    }
    queue_->Push(std::move(batch));
    return {};
}

common::Status BufferedLiveLogger::Close() {
    std::lock_guard lock(mutex_);
    if (!queue_) return {};
    queue_->Close();
    queue_.reset();
    task_.join();
    return {};
}

void BufferedLiveLogger::send(Queue& queue) {
    for (;;) {
        std::optional<Batch> pending = queue.Pop(std::nullopt);
        if (!pending) return;
        auto noted = Clock::now();
        for (;;) {
            auto deadline = noted + mergeWindow_;
            if (Clock::now() >= deadline) break;
            std::optional<Batch> next = queue.Pop(deadline);
            if (!next) break;  // the window ran out, or the queue is closed and empty
            if (next->StepID == pending->StepID) {
                for (auto& line : next->Value) pending->Value.push_back(std::move(line));
                pending->Count += next->Count;
            } else {
                (void)inner_->SendLog(std::move(*pending));
                pending = std::move(next);
                noted = Clock::now();
            }
        }
        (void)inner_->SendLog(std::move(*pending));
    }
}

}  // namespace skerrow::joblog
