/*
 * These tests exercise the Context tree. WithCancel, WithTimeout and WithValue derive children
 * from a parent. Cancellation and deadlines flow from parent to children, never upward or
 * sideways. Values are looked up from a context toward its ancestors. OnDone callbacks and WaitFor
 * observe when a context ends.
 */
#include "common/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace common {
namespace {

using namespace std::chrono_literals;

// Bounds only a broken test; a passing one never waits this long.
constexpr auto kLong = 30s;

TEST(ContextTest, CancellingAParentEndsItsChildrenButNotItsParent) {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    auto [child, cancelChild] = Context::WithCancel(parent);
    auto [grandchild, cancelGrandchild] = Context::WithCancel(child);
    auto [sibling, cancelSibling] = Context::WithCancel(parent);

    cancelChild();
    EXPECT_TRUE(child.Done());
    EXPECT_TRUE(grandchild.Done());
    // A child that ends because an ancestor was cancelled reports Cancelled as its error.
    EXPECT_TRUE(grandchild.Err().Is(ErrorKind::Cancelled));
    EXPECT_FALSE(parent.Done());
    EXPECT_FALSE(sibling.Done());

    cancelParent();
    EXPECT_TRUE(sibling.Done());
    // Background has no cancel function and never ends.
    EXPECT_FALSE(Context::Background().Done());
}

TEST(ContextTest, ADeadlineEndsTheContextWithItsOwnError) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
    auto [child, cancelChild] = Context::WithCancel(ctx);
    ctx.Wait();
    EXPECT_TRUE(ctx.Err().Is(ErrorKind::DeadlineExceeded));
    EXPECT_EQ(ctx.Err().Message(), "context deadline exceeded");
    // A child of a timed-out context inherits both the DeadlineExceeded error and the deadline.
    EXPECT_TRUE(child.Err().Is(ErrorKind::DeadlineExceeded));
    ASSERT_TRUE(child.Deadline());

    // A negative timeout gives a context that has already ended at creation.
    auto [expired, cancelExpired] = Context::WithTimeout(Context::Background(), -1s);
    EXPECT_TRUE(expired.Done());
    // A later deadline than the parent's keeps the parent's.
    auto [outer, cancelOuter] = Context::WithTimeout(Context::Background(), 1h);
    auto [inner, cancelInner] = Context::WithTimeout(outer, 2h);
    EXPECT_EQ(inner.Deadline(), outer.Deadline());
}

TEST(ContextTest, WaitForReturnsEarlyOnCancel) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    // WaitFor returns true when the time runs out with the context still open, and false when it
    // ended.
    EXPECT_TRUE(ctx.WaitFor(1ms));
    // The jthread joins at the end of the test, after the cancel it runs has ended the wait.
    std::jthread canceller([cancel] { cancel(); });
    EXPECT_FALSE(ctx.WaitFor(kLong));
}

TEST(ContextTest, OnDoneRunsOnceAndNotAfterUnregistering) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::atomic<int> calls{0}, dropped{0};
    auto kept = ctx.OnDone([&] { ++calls; });
    {
        // Destroying the returned registration unregisters the callback before any cancel.
        auto registration = ctx.OnDone([&] { ++dropped; });
    }
    cancel();
    // A second cancel is a no-op, so the kept callback still ran once.
    cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dropped, 0);
    // Registering on an ended context runs the callback at once.
    auto late = ctx.OnDone([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(ContextTest, ValuesAreTypedAndFoundThroughTheChain) {
    static const ContextKey<std::string> kName{"name"};
    static const ContextKey<int> kCount{"count"};
    auto [base, cancel] = Context::WithCancel(Context::Background());
    auto withName = Context::WithValue(base, kName, std::string("job"));
    auto [child, cancelChild] = Context::WithCancel(withName);
    auto shadowed = Context::WithValue(child, kName, std::string("step"));

    // Value returns a pointer to the typed value, or nullptr when no context in the chain holds
    // that key.
    ASSERT_NE(child.Value(kName), nullptr);
    EXPECT_EQ(*child.Value(kName), "job");
    EXPECT_EQ(*shadowed.Value(kName), "step");
    EXPECT_EQ(child.Value(kCount), nullptr);
    // The lookup goes only toward ancestors, so base cannot see a value added below it.
    EXPECT_EQ(base.Value(kName), nullptr);
    // A value context shares its parent's cancellation.
    cancel();
    EXPECT_TRUE(shadowed.Done());
}

TEST(ContextTest, ManyShortLivedChildrenOfALongLivedParent) {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    for (int i = 0; i < 10000; ++i) {
        auto [child, cancelChild] = Context::WithTimeout(parent, 1h);
        // Half the children are cancelled explicitly and half are only dropped with their
        // hour-long timers still pending. Cancelling the parent afterwards must still work.
        if (i % 2 == 0) cancelChild();
    }
    cancelParent();
    EXPECT_TRUE(parent.Done());
}

}  // namespace
}  // namespace common
