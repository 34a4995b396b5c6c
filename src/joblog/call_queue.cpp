/*
 * Runs queued calls one at a time, on one thread started by the first Push, in the order they were
 * pushed. Sequence numbers let Drain wait for everything pushed before it. Push blocks on the byte
 * bound and, when the last queued call has the same kind, replaces it. run drops the lock around
 * each call, then lowers queuedBytes_, records done_ and wakes every waiter. The destructor sets
 * stopping_ and joins, and run returns only once the queue is empty.
 */
#include "joblog/call_queue.h"

#include <utility>

namespace skerrow::joblog {

CallQueue::~CallQueue() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (task_.joinable()) task_.join();
}

void CallQueue::Push(std::function<void()> call, std::string kind, std::size_t bytes) {
    std::unique_lock lock(mu_);
    if (!task_.joinable()) task_ = std::thread([this] { run(); });
    // The call being made holds its memory until it is done.
    changed_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + bytes <= maxBytes_; });
    auto sequence = ++pushed_;
    if (!kind.empty() && !queue_.empty() && queue_.back().kind == kind) {
        // Whoever waits for the replaced call waits for this one.
        queuedBytes_ -= queue_.back().bytes;
        // The replacement takes the new sequence number, so a Drain waiting for the replaced call
        // waits for this later call instead.
        queue_.back() = Queued{std::move(call), std::move(kind), bytes, sequence};
        queuedBytes_ += bytes;
        return;
    }
    queue_.push_back(Queued{std::move(call), std::move(kind), bytes, sequence});
    queuedBytes_ += bytes;
    changed_.notify_all();
}

void CallQueue::Drain() {
    std::unique_lock lock(mu_);
    auto target = pushed_;
    // With pushed_ at 5 and done_ at 3, this waits until the call numbered 5 has been made.
    changed_.wait(lock, [&] { return done_ >= target; });
}

void CallQueue::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        auto next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        next.call();
        next.call = nullptr;  // what it held goes before the next call
        lock.lock();
        queuedBytes_ -= next.bytes;
        done_ = next.sequence;
        changed_.notify_all();
    }
}

}  // namespace skerrow::joblog
