/*
 * Turns stop signals into cancellations on a thread of its own. The first SIGINT or SIGTERM
 * cancels the job and the second cancels the run. The destructor wakes the waiting thread so that
 * it can be joined.
 */
#include "quern/cli/interrupt_watch.h"

#include <pthread.h>

#include <csignal>
#include <iostream>

#include "common/stop_signals.h"

namespace quern::cli {

InterruptWatch::InterruptWatch(common::CancelFunc cancelJob, common::CancelFunc cancelRun)
    : cancelJob_(std::move(cancelJob)), cancelRun_(std::move(cancelRun)) {
    common::BlockStopSignals();
    thread_ = std::thread([this] { loop(); });
}

InterruptWatch::~InterruptWatch() {
    // The interrupt that follows the flag is ours: it ends the wait.
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
}

void InterruptWatch::loop() {
    common::WaitStopSignal();
    // A signal sent by the destructor after setting stopping_ ends the watch without cancelling
    // anything.
    if (stopping_) return;
    interrupted_ = true;
    std::cerr << "Interrupted: cancelling the job; interrupt again to stop its clean-up too" << std::endl;
    cancelJob_();
    common::WaitStopSignal();
    if (stopping_) return;
    std::cerr << "Interrupted again: stopping" << std::endl;
    cancelRun_();
}

}  // namespace quern::cli
