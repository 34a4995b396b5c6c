#include "common/stop_signals.h"

#include <pthread.h>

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

}  // namespace common
