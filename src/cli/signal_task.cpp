#include "cli/signal_task.h"

#include <csignal>
#include <pthread.h>

#include "common/console.h"
#include "common/stop_signals.h"

namespace skerrow::cli {

using common::Printf;

SignalTask::SignalTask(common::CancelFunc cancelAccepting, common::CancelFunc cancelJobs, common::Context jobs,
                       Term term)
    : cancelAccepting_(std::move(cancelAccepting)),
      cancelJobs_(std::move(cancelJobs)),
      jobs_(std::move(jobs)),
      term_(term) {
    common::BlockStopSignals();
    thread_ = std::thread([this] { loop(); });
}

SignalTask::~SignalTask() {
    wake();
    thread_.join();
}

// Ends the wait of the task's thread: the flag tells it that the interrupt
// that follows is ours, not the operator's.
void SignalTask::wake() {
    woken_ = true;
    pthread_kill(thread_.native_handle(), SIGINT);
}

void SignalTask::loop() {
    int signal = common::WaitStopSignal();
    if (woken_) return;
    if (signal == SIGTERM && term_ == Term::CancelsJob) {
        Printf("SIGTERM received, cancel any current job and wait for completion\n");
    } else {
        Printf("{} received, stop accepting new jobs and exit after all active job are finished\n",
               signal == SIGTERM ? "SIGTERM" : "CTRL+C");
        cancelAccepting_();
        {
            auto registration = jobs_.OnDone([this] { wake(); });
            common::WaitStopSignal();
        }
        if (woken_) return;
        Printf("CTRL+C received again, cancel any current job and wait for completion\n");
    }
    cancelJobs_();
    // The job is being cancelled; one more stop signal does not wait for it.
    signal = common::WaitStopSignal();
    if (woken_) return;
    Printf("Stop signal received again, exit at once\n");
    common::EndByStopSignal(signal);
}

}  // namespace skerrow::cli
