// The run command's signal task. SIGTERM cancels the running job at once; a
// first interrupt stops taking new jobs, and a second interrupt (or SIGTERM)
// then cancels the running job. Once the job is being cancelled, one more
// stop signal ends the process at once, killed by that signal. Under a
// service manager, SIGTERM is a stop request like the first interrupt.
#pragma once

#include <atomic>
#include <thread>

#include "common/context.h"

namespace skerrow::cli {

class SignalTask {
public:
    // What a first SIGTERM does.
    enum class Term { CancelsJob, StopsAccepting };

    // Blocks SIGTERM and SIGINT in the calling thread (and so in every thread
    // it starts later) and waits for them on a thread of its own. Construct it
    // before any other thread is started.
    SignalTask(common::CancelFunc cancelAccepting, common::CancelFunc cancelJobs, common::Context jobs,
               Term term = Term::CancelsJob);
    SignalTask(const SignalTask&) = delete;
    SignalTask& operator=(const SignalTask&) = delete;
    // Stops watching. The signals stay blocked: one that arrives while the
    // process ends is not acted on.
    ~SignalTask();

private:
    void wake();
    void loop();

    common::CancelFunc cancelAccepting_;
    common::CancelFunc cancelJobs_;
    common::Context jobs_;
    Term term_;
    std::atomic<bool> woken_{false};
    std::thread thread_;
};

}  // namespace skerrow::cli
