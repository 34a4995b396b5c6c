#include "common/stop_signals.h"

#include <pthread.h>

#include <cstdlib>

namespace common {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void BlockStopSignals() {
    auto set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitStopSignal() {
    auto set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

void EndByStopSignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    pthread_kill(pthread_self(), signal);
    // Not reached: the signal ends the process; its exit status otherwise.
    std::_Exit(128 + signal);
}

}  // namespace common
