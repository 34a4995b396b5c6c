// The counting semaphore that limits how many jobs run at once, with a wait
// that ends when the waiter's context does.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/context.h"
#include "common/error.h"

namespace quern::runner {

class JobSemaphore {
public:
    explicit JobSemaphore(int slots) : free_(slots) {}

    // Takes a slot, waiting for one; fails with ctx's error when ctx ends
    // first.
    common::Status Acquire(const common::Context& ctx);
    void Release();

private:
    std::mutex mu_;
    std::condition_variable changed_;
    int free_;  // guarded by mu_
};

}  // namespace quern::runner
