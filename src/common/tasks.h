// Background tasks: a counter that can be awaited, and a group of threads
// that its owner joins.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/context.h"

namespace common {

// Counts running work; Wait blocks until the count is back at zero.
class WaitGroup {
public:
    void Add(int delta = 1);
    void Done() { Add(-1); }
    int Count() const;
    void Wait() const;
    // Waits until the count is zero or ctx ends; true when the count reached zero.
    bool Wait(const Context& ctx) const;
    // Waits at most d; true when the count reached zero.
    bool WaitFor(std::chrono::steady_clock::duration d) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable zero_;
    int count_ = 0;
};

// Threads started together and joined by their owner: Wait() joins all of
// them, and so does the destructor.
class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { Wait(); }

    void Go(std::function<void()> task);
    void Wait();

private:
    std::mutex mutex_;
    std::vector<std::jthread> threads_;
};

}  // namespace common
