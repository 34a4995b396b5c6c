#include "cli/signal_task.h"

#include <csignal>
#include <pthread.h>

#include "common/console.h"

namespace skerrow::cli {

using common::Printf;

namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

SignalTask::SignalTask(common::CancelFunc cancelAccepting, common::CancelFunc cancelJobs, common::Context jobs)
    : cancelAccepting_(std::move(cancelAccepting)), cancelJobs_(std::move(cancelJobs)), jobs_(std::move(jobs)) {
    auto set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this] { loop(); });
}

SignalTask::~SignalTask() {
    wake();
    thread_.join();
}

int SignalTask::waitSignal() {
    auto set = watchedSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

// Ends the wait of the task's thread: the flag tells it that the interrupt
// that follows is ours, not the operator's.
void SignalTask::wake() {
    woken_ = true;
    pthread_kill(thread_.native_handle(), SIGINT);
}

void SignalTask::loop() {
    int signal = waitSignal();
    if (woken_) return;
    if (signal == SIGTERM) {
        Printf("SIGTERM received, cancel any current job and wait for completion\n");
        cancelJobs_();
        return;
    }
    Printf("CTRL+C received, stop accepting new jobs and exit after all active job are finished\n");
    cancelAccepting_();
    auto registration = jobs_.OnDone([this] { wake(); });
    waitSignal();
    if (woken_) return;
    Printf("CTRL+C received again, cancel any current job and wait for completion\n");
    cancelJobs_();
}

}  // namespace skerrow::cli
