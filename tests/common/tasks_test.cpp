/*
 * Checks WaitGroup's counting waits and that TaskGroup::Wait joins every task, including ones that
 * a task starts.
 */
#include "common/tasks.h"

#include <atomic>

#include <gtest/gtest.h>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(WaitGroupTest, WaitEndsWhenTheCountIsZeroOrTheContextEnds) {
    WaitGroup group;
    EXPECT_TRUE(group.WaitFor(0s));
    group.Add(2);
    EXPECT_FALSE(group.WaitFor(1ms));

    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::jthread canceller([cancel] { cancel(); });
    // Another thread cancels the context while the count is still 2, so Wait returns false instead
    // of blocking.
    EXPECT_FALSE(group.Wait(ctx));

    TaskGroup tasks;
    tasks.Go([&] { group.Done(); });
    tasks.Go([&] { group.Done(); });
    group.Wait();
    EXPECT_EQ(group.Count(), 0);
}

TEST(TaskGroupTest, WaitJoinsTasksStartedByTasks) {
    std::atomic<int> ran{0};
    TaskGroup tasks;
    tasks.Go([&] {
        ++ran;
        tasks.Go([&] { ++ran; });
    });
    // Wait returns only after the nested task has run too, so ran is 2.
    tasks.Wait();
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace common
