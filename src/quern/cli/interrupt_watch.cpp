#include "quern/cli/interrupt_watch.h"

#include <csignal>
#include <iostream>
#include <pthread.h>

namespace quern::cli {

namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

int waitSignal() {
    auto set = watchedSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

}  // namespace

interruptWatch::interruptWatch(common::CancelFunc cancelJob, common::CancelFunc cancelRun)
    : cancelJob_(std::move(cancelJob)), cancelRun_(std::move(cancelRun)) {
    auto set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this] { loop(); });
}

interruptWatch::~interruptWatch() {
    // The interrupt that follows the flag is ours: it ends the wait.
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
}

void interruptWatch::loop() {
    waitSignal();
    if (stopping_) return;
    interrupted_ = true;
    std::cerr << "Interrupted: cancelling the job; interrupt again to stop its clean-up too" << std::endl;
    cancelJob_();
    waitSignal();
    if (stopping_) return;
    std::cerr << "Interrupted again: stopping" << std::endl;
    cancelRun_();
}

}  // namespace quern::cli
