// The queue of a job's service calls: order, replacement of waiting calls
// of one kind, draining and the memory bound.
#include "joblog/call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace skerrow::joblog {
namespace {

// A call that blocks the queue's task until Release.
class Gate {
public:
    std::function<void()> Call() {
        return [this] {
            started_.count_down();
            released_.wait();
        };
    }
    void WaitStarted() { started_.wait(); }
    void Release() { released_.count_down(); }

private:
    std::latch started_{1};
    std::latch released_{1};
};

TEST(CallQueueTest, MakesCallsInOrderOnItsOwnTaskAndReplacesWaitingOnesOfTheSameKind) {
    CallQueue queue;
    std::vector<std::string> made;  // only the queue's task writes it before Drain
    auto record = [&](std::string name) { return [&made, name] { made.push_back(name); }; };
    Gate gate;
    queue.Push(gate.Call(), "timeline");
    gate.WaitStarted();
    // The running call is not replaced; the waiting ones are, but only by a
    // call right behind them.
    queue.Push(record("timeline 1"), "timeline");
    queue.Push(record("timeline 2"), "timeline");
    queue.Push(record("log"));
    queue.Push(record("timeline 3"), "timeline");
    queue.Push(record("other 1"), "other");
    queue.Push(record("other 2"), "other");
    queue.Push(record("plain 1"));
    queue.Push(record("plain 2"));
    EXPECT_TRUE(made.empty());  // queued without waiting for the blocked call
    gate.Release();
    queue.Drain();
    EXPECT_EQ(made, (std::vector<std::string>{"timeline 2", "log", "timeline 3", "other 2", "plain 1", "plain 2"}));
}

// Whoever drains waits for a call that replaced the one it waited for.
TEST(CallQueueTest, DrainWaitsForTheCallThatReplacedAWaitingOne) {
    CallQueue queue;
    Gate gate;
    std::atomic<int> made = 0;
    queue.Push(gate.Call());
    gate.WaitStarted();
    queue.Push([&] { made = 1; }, "timeline");
    auto drained = std::async(std::launch::async, [&] {
        queue.Drain();
        return made.load();
    });
    queue.Push([&] { made = 2; }, "timeline");
    gate.Release();
    EXPECT_EQ(drained.get(), 2);
}

// Calls holding more than the bound make Push wait until earlier ones are
// made (the one being made counts); a call larger than the bound still goes
// when nothing else holds memory.
TEST(CallQueueTest, PushWaitsWhileTheQueuedCallsHoldTooMuch) {
    CallQueue queue(10);
    Gate gate;
    queue.Push(gate.Call(), "", 6);
    gate.WaitStarted();
    std::atomic<bool> released = false;
    auto pushed = std::async(std::launch::async, [&] {
        queue.Push([] {}, "", 6);
        return released.load();
    });
    released = true;
    gate.Release();
    EXPECT_TRUE(pushed.get());
    queue.Push([] {}, "", 100);
    queue.Drain();
}

// The destructor makes the calls still queued.
TEST(CallQueueTest, EndsAfterMakingEveryQueuedCall) {
    std::atomic<int> made = 0;
    {
        CallQueue queue;
        for (int i = 0; i < 5; ++i) queue.Push([&] { ++made; });
    }
    EXPECT_EQ(made, 5);
}

}  // namespace
}  // namespace skerrow::joblog
