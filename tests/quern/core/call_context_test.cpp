/*
 * Tests the context helpers that carry per-job state between callers. One is a job-error holder
 * that contexts derived from it write into. Another is a logger lookup that falls back to the
 * default logger when none is attached. The third is an early-cancel context that ends with its
 * parent, with the job cancellation context stored in it, or with its own cancel function. Each
 * test builds its contexts from Context::Background and then checks Done or the stored value after
 * the cancel calls.
 */
#include "quern/core/call_context.h"

#include <gtest/gtest.h>

namespace quern::core {
namespace {

using common::Context;
using common::Error;

TEST(CallContextTest, JobErrorHolderIsSharedByDerivedContexts) {
    EXPECT_FALSE(JobError(Context::Background()));
    // No holder exists anywhere in the chain, so the error is dropped and a later JobError still
    // finds nothing.
    SetJobError(Context::Background(), Error("dropped"));  // no holder: no effect, no crash

    auto job = WithJobErrorContainer(Context::Background());
    // step is derived from job, so an error set through step lands in the holder that job created
    // and is read back through job.
    auto [step, cancel] = Context::WithCancel(job);
    EXPECT_FALSE(JobError(job));
    SetJobError(step, Error("step failed"));
    ASSERT_TRUE(JobError(job));
    EXPECT_EQ(JobError(job)->Message(), "step failed");

    // A composite action's fresh holder hides the job's.
    auto inner = WithJobErrorContainer(step);
    // The fresh holder starts empty even though the outer holder already has "step failed", so
    // lookups stop at the nearest holder.
    EXPECT_FALSE(JobError(inner));
}

TEST(CallContextTest, LoggerFallsBackToTheDefaultLogger) {
    EXPECT_EQ(Logger(Context::Background()).logger.get(), &common::log::Default());
    auto attached = common::log::Logger::New();
    auto ctx = WithLogger(Context::Background(), common::log::Entry(attached).WithField("job", "build"));
    EXPECT_EQ(Logger(ctx).logger, attached);
    EXPECT_NE(Logger(ctx).Find("job"), nullptr);
}

TEST(CallContextTest, EarlyCancelContextWithoutJobCancellationIsTheContextItself) {
    // No job cancellation context is stored, so the returned context is the given one and cancel
    // cannot end it.
    auto [ctx, cancel] = EarlyCancelContext(Context::Background());
    cancel();
    EXPECT_FALSE(ctx.Done());
    EXPECT_FALSE(JobCancelContext(ctx));
}

TEST(CallContextTest, EarlyCancelContextEndsWithTheJobCancellation) {
    auto [jobCancel, cancelJob] = Context::WithCancel(Context::Background());
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    // jobCancel is stored in ctx but is not its parent, so cancelling it must reach the early
    // context without touching parent.
    auto ctx = WithJobCancelContext(parent, jobCancel);

    auto [early, cancelEarly] = EarlyCancelContext(ctx);
    EXPECT_FALSE(early.Done());
    cancelJob();
    EXPECT_TRUE(early.Done());
    EXPECT_FALSE(parent.Done());
    cancelEarly();

    // It ends with its parent too, and by its own cancel function.
    auto [jobCancel2, cancelJob2] = Context::WithCancel(Context::Background());
    auto ctx2 = WithJobCancelContext(parent, jobCancel2);
    auto [early2, cancelEarly2] = EarlyCancelContext(ctx2);
    // Two early contexts made from the same ctx are independent: cancelling one leaves the other
    // running.
    auto [early3, cancelEarly3] = EarlyCancelContext(ctx2);
    cancelEarly3();
    EXPECT_TRUE(early3.Done());
    EXPECT_FALSE(early2.Done());
    cancelParent();
    EXPECT_TRUE(early2.Done());
    // Cancelling the parent ends early2 but does not flow into the separate job cancellation
    // context stored beside it.
    EXPECT_FALSE(jobCancel2.Done());
    cancelEarly2();
}

}  // namespace
}  // namespace quern::core
