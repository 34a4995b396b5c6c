/*
 * WaitGroup keeps a counter under a mutex and wakes all waiters on its condition variable when the
 * count reaches zero. TaskGroup collects jthreads and joins them by destroying them.
 */
#include "common/tasks.h"

namespace common {

void WaitGroup::Add(int delta) {
    std::lock_guard lock(mutex_);
    count_ += delta;
    // A count pushed below zero is clamped to zero and treated as finished.
    if (count_ <= 0) {
        count_ = 0;
        zero_.notify_all();
    }
}

int WaitGroup::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void WaitGroup::Wait() const {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return count_ == 0; });
}

bool WaitGroup::Wait(const Context& ctx) const {
    // Wake this waiter when the context ends.
    auto registration = ctx.OnDone([this] {
        // Notifying under the mutex keeps the wakeup from falling between a waiter's predicate
        // check and its sleep.
        std::lock_guard lock(mutex_);
        zero_.notify_all();
    });
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return count_ == 0 || ctx.Done(); });
    return count_ == 0;
}

bool WaitGroup::WaitFor(std::chrono::steady_clock::duration d) const {
    std::unique_lock lock(mutex_);
    return zero_.wait_for(lock, d, [&] { return count_ == 0; });
}

void TaskGroup::Go(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
}

void TaskGroup::Wait() {
    std::vector<std::jthread> threads;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (threads_.empty()) return;
            // Joining happens outside the lock, so running tasks can still call Go; the loop
            // repeats for threads they added.
            threads.swap(threads_);
        }
        threads.clear();  // joins; tasks may have started further tasks meanwhile
    }
}

}  // namespace common
