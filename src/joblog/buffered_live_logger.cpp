#include "joblog/buffered_live_logger.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace skerrow::joblog {

using Batch = protocol::TimelineRecordFeedLinesWrapper;
using Clock = std::chrono::steady_clock;

// How many used blocks are kept for their memory, and up to what size.
constexpr std::size_t kSpareTexts = 4;
constexpr std::size_t kMaxSpareText = 1024 * 1024;

// A batch as given, or a block of text whose lines are made on the sending
// task: then batch.Value is empty and batch.Count counts the block's lines.
struct BufferedLiveLogger::Item {
    Batch batch;
    std::optional<std::string> text;

    std::size_t Lines() const { return text ? static_cast<std::size_t>(batch.Count) : batch.Value.size(); }

    // Appends the item's lines to the batch (moved, or made of the text,
    // which stays) and adds to its count.
    void AppendTo(Batch& to) {
        if (text) {
            auto needed = to.Value.size() + static_cast<std::size_t>(batch.Count);
            if (needed > to.Value.capacity()) to.Value.reserve(std::max(needed, 2 * to.Value.capacity()));
            AppendLiveLines(to.Value, *text);
        } else {
            for (auto& line : batch.Value) to.Value.push_back(std::move(line));
        }
        to.Count += batch.Count;
    }

    // The item as a batch of lines (as AppendTo).
    Batch Take() {
        if (!text) return std::move(batch);
        Batch lines;
        lines.StepID = std::move(batch.StepID);
        lines.StartLine = batch.StartLine;
        AppendTo(lines);
        return lines;
    }
};

// A bounded queue that can be closed: batches still queued are taken after
// the close, then takers learn that it is over. The taker is woken only when
// the queue stops being empty, fills up, completes the taker's batch or
// closes, not for every batch: a step printing many lines does not cost a
// thread switch per line.
struct BufferedLiveLogger::Queue {
    std::mutex mutex;
    std::condition_variable ready;    // for the taker
    std::condition_variable notFull;  // for the writers
    std::deque<Item> batches;
    std::size_t lines = 0;  // the lines of the queued batches
    // The lines the taker's pending batch can still take: more queued lines
    // than that complete it.
    std::size_t room = kMaxMergedLines;
    bool closed = false;

    // A used block's memory for the next block, so that a chatty step does
    // not take fresh memory for every block.
    std::vector<std::string> spare;

    std::string Spare() {
        std::lock_guard lock(mutex);
        if (spare.empty()) return {};
        std::string text = std::move(spare.back());
        spare.pop_back();
        return text;
    }

    // Keeps the item's text, when it has one, as a spare (a few, not large).
    void Recycle(Item& item) {
        if (!item.text || item.text->capacity() > kMaxSpareText) return;
        item.text->clear();
        std::lock_guard lock(mutex);
        if (spare.size() < kSpareTexts) spare.push_back(std::move(*item.text));
    }

    void Push(Item batch) {
        std::unique_lock lock(mutex);
        notFull.wait(lock, [&] { return batches.size() < kLiveQueueCapacity; });
        auto before = lines;
        lines += batch.Lines();
        batches.push_back(std::move(batch));
        if (batches.size() == 1 || batches.size() == kLiveQueueCapacity || (before <= room && lines > room)) {
            ready.notify_one();
        }
    }

    void Close() {
        std::lock_guard lock(mutex);
        closed = true;
        ready.notify_all();
    }

    // The next batch, waiting for one; nothing when the queue is closed and
    // empty.
    std::optional<Item> Pop() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !batches.empty() || closed; });
        if (batches.empty()) return std::nullopt;
        Item batch = std::move(batches.front());
        batches.pop_front();
        lines -= batch.Lines();
        notFull.notify_all();
        return batch;
    }

    // Waits until the queue is full, holds more lines than the taker's
    // batch has room for (a full batch goes out without waiting for the end
    // of its window) or is closed, or the deadline passes; then takes every
    // queued batch (none when the deadline passed on an empty queue).
    // Nothing taken after a closed queue ran empty.
    std::optional<std::deque<Item>> TakeBefore(Clock::time_point deadline, std::size_t roomLeft) {
        std::unique_lock lock(mutex);
        room = roomLeft;
        ready.wait_until(lock, deadline,
                         [&] { return batches.size() >= kLiveQueueCapacity || lines > room || closed; });
        if (closed && batches.empty()) return std::nullopt;
        std::deque<Item> taken;
        taken.swap(batches);
        lines = 0;
        notFull.notify_all();
        return taken;
    }
};

BufferedLiveLogger::BufferedLiveLogger(std::shared_ptr<LiveLogger> inner, Clock::duration mergeWindow)
    : inner_(std::move(inner)), mergeWindow_(mergeWindow) {}

BufferedLiveLogger::~BufferedLiveLogger() { (void)Close(); }

common::Status BufferedLiveLogger::SendLog(Batch batch) {
    std::lock_guard lock(mutex_);
    started().Push(Item{std::move(batch), std::nullopt});
    return {};
}

common::Status BufferedLiveLogger::SendText(std::string stepID, std::int64_t startLine, std::int64_t count,
                                            std::string_view text) {
    std::lock_guard lock(mutex_);
    auto& queue = started();
    Item item{Batch{}, queue.Spare()};
    item.text->assign(text);
    item.batch.Count = count;
    item.batch.StepID = std::move(stepID);
    item.batch.StartLine = startLine;
    queue.Push(std::move(item));
    return {};
}

BufferedLiveLogger::Queue& BufferedLiveLogger::started() {
    if (!queue_) {
        queue_ = std::make_shared<Queue>();
        task_ = std::thread([this, queue = queue_] { send(*queue); });
    }
    return *queue_;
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
        std::optional<Item> first = queue.Pop();
        if (!first) return;
        Batch pending = first->Take();
        queue.Recycle(*first);
        auto noted = Clock::now();
        for (;;) {
            auto deadline = noted + mergeWindow_;
            if (Clock::now() >= deadline) break;
            if (pending.Value.size() >= kMaxMergedLines) break;  // nothing more fits
            auto taken = queue.TakeBefore(deadline, kMaxMergedLines - pending.Value.size());
            if (!taken || taken->empty()) break;  // the window ran out, or the queue is closed and empty
            for (auto& next : *taken) {
                if (next.batch.StepID == pending.StepID && pending.Value.size() + next.Lines() <= kMaxMergedLines) {
                    next.AppendTo(pending);
                } else {
                    (void)inner_->SendLog(std::move(pending));
                    pending = next.Take();
                    noted = Clock::now();
                }
                queue.Recycle(next);
            }
        }
        (void)inner_->SendLog(std::move(pending));
    }
}

}  // namespace skerrow::joblog
