// Interrupts of a workflow run: the first SIGINT or SIGTERM asks the running
// job to stop (its always() and post stages still run), the second one ends
// those too.
#pragma once

#include <atomic>
#include <thread>

#include "common/context.h"

namespace quern::cli {

class InterruptWatch {
public:
    // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
    // it starts later) and waits for them on a thread of its own. Construct
    // it before any other thread is started.
    InterruptWatch(common::CancelFunc cancelJob, common::CancelFunc cancelRun);
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    // Stops watching; the signals stay blocked.
    ~InterruptWatch();

    // Whether an interrupt arrived.
    bool Interrupted() const { return interrupted_; }

private:
    void loop();

    common::CancelFunc cancelJob_;
    common::CancelFunc cancelRun_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> interrupted_{false};
    std::thread thread_;
};

}  // namespace quern::cli
