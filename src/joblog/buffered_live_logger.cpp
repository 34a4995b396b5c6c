#include "joblog/buffered_live_logger.h"

#include <optional>
#include <utility>

namespace skerrow::joblog {

using Batch = protocol::TimelineRecordFeedLinesWrapper;
using Clock = std::chrono::steady_clock;

// A bounded queue that can be closed: batches still queued are taken after
// the close, then takers learn that it is over. The taker is woken only when
// the queue stops being empty, fills up or closes, not for every batch: a
// step printing many lines does not cost a thread switch per line.
struct BufferedLiveLogger::Queue {
    std::mutex mutex;
    std::condition_variable ready;    // for the taker
    std::condition_variable notFull;  // for the writers
    std::deque<Batch> batches;
    bool closed = false;

    void Push(Batch batch) {
        std::unique_lock lock(mutex);
        notFull.wait(lock, [&] { return batches.size() < kLiveQueueCapacity; });
        batches.push_back(std::move(batch));
        if (batches.size() == 1 || batches.size() == kLiveQueueCapacity) ready.notify_one();
    }

    void Close() {
        std::lock_guard lock(mutex);
        closed = true;
        ready.notify_all();
    }

    // The next batch, waiting for one; nothing when the queue is closed and
    // empty.
    std::optional<Batch> Pop() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !batches.empty() || closed; });
        if (batches.empty()) return std::nullopt;
        Batch batch = std::move(batches.front());
        batches.pop_front();
        notFull.notify_all();
        return batch;
    }

    // Waits until the queue is full or closed, or the deadline passes; then
    // takes every queued batch (none when the deadline passed on an empty
    // queue). Nothing taken after a closed queue ran empty.
    std::optional<std::deque<Batch>> TakeBefore(Clock::time_point deadline) {
        std::unique_lock lock(mutex);
        ready.wait_until(lock, deadline, [&] { return batches.size() >= kLiveQueueCapacity || closed; });
        if (closed && batches.empty()) return std::nullopt;
        std::deque<Batch> taken;
        taken.swap(batches);
        notFull.notify_all();
        return taken;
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
    return inner_->Close();
}

void BufferedLiveLogger::send(Queue& queue) {
    for (;;) {
        std::optional<Batch> pending = queue.Pop();
        if (!pending) return;
        auto noted = Clock::now();
        for (;;) {
            auto deadline = noted + mergeWindow_;
            if (Clock::now() >= deadline) break;
            auto taken = queue.TakeBefore(deadline);
            if (!taken || taken->empty()) break;  // the window ran out, or the queue is closed and empty
            for (auto& next : *taken) {
                if (next.StepID == pending->StepID && pending->Value.size() + next.Value.size() <= kMaxMergedLines) {
                    for (auto& line : next.Value) pending->Value.push_back(std::move(line));
                    pending->Count += next.Count;
                } else {
                    (void)inner_->SendLog(std::move(*pending));
                    pending = std::move(next);
                    noted = Clock::now();
                }
            }
        }
        (void)inner_->SendLog(std::move(*pending));
    }
}

}  // namespace skerrow::joblog
