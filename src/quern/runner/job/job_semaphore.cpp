/*
 * Counts free job slots under a mutex; Acquire waits on a condition variable that both Release and
 * the end of the waiter's context wake.
 */
#include "quern/runner/job/job_semaphore.h"

namespace quern::runner {

common::Status JobSemaphore::Acquire(const common::Context& ctx) {
    auto wake = ctx.OnDone([this] {
        std::lock_guard lock(mu_);
        changed_.notify_all();
    });
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return free_ > 0 || ctx.Done(); });
    if (ctx.Done()) return common::Fail(ctx.Err());
    --free_;
    return {};
}

void JobSemaphore::Release() {
    std::lock_guard lock(mu_);
    ++free_;
    changed_.notify_one();
}

}  // namespace quern::runner
