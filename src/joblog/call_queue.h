// The calls a job makes to the service while it runs (timeline updates, log
// uploads), made in the order they were queued by one background task, so
// that the task that queues them never waits for the network.
//
// A call may name a kind: a call queued right behind a waiting call of the
// same kind takes its place (a timeline update carries the whole timeline,
// so the later one says all the earlier one did). Queued calls hold memory
// (the logs they upload) until they are made: Push waits while the calls
// queued and the one being made would hold more than the bound (a call
// larger than the bound waits for all others), so a slow service slows the
// job down instead of filling memory.
//
// Thread safety: Push and Drain may be called from any task; calls are made
// one at a time, on the queue's task, and must not call into the queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace skerrow::joblog {

// How much memory the queued calls of one job may hold.
inline constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

class CallQueue {
public:
    explicit CallQueue(std::size_t maxBytes = kMaxQueuedBytes) : maxBytes_(maxBytes) {}
    // Makes the calls still queued, then ends the task.
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Queues the call (replacing the last queued call when both have the same
    // non-empty kind and that one has not started); bytes is the memory it
    // holds until it is made. Starts the task on first use.
    void Push(std::function<void()> call, std::string kind = "", std::size_t bytes = 0);
    // Waits until every call queued before has been made.
    void Drain();

private:
    struct Queued {
        std::function<void()> call;
        std::string kind;
        std::size_t bytes = 0;
        std::uint64_t sequence = 0;  // the number of calls queued up to this one
    };
    void run();

    const std::size_t maxBytes_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;     // guarded by mu_
    std::size_t queuedBytes_ = 0;  // guarded by mu_
    std::uint64_t pushed_ = 0;     // guarded by mu_; calls queued so far
    std::uint64_t done_ = 0;       // guarded by mu_; the sequence of the last call made
    bool stopping_ = false;        // guarded by mu_
    std::thread task_;             // started by the first Push
};

}  // namespace skerrow::joblog
