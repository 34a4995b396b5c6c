/*
 * Keeps SIGINT and SIGTERM blocked and takes them synchronously: a thread waits with sigwait or
 * sigtimedwait, and EndByStopSignal lets the signal's default action end the process.
 * BlockStopSignals must run before other threads start, since they inherit its mask.
 */
#include "common/stop_signals.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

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
    // sigwait reports failure through its return value rather than errno; it is retried until a
    // signal is taken.
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

std::optional<int> WaitStopSignalFor(std::chrono::milliseconds limit) {
    auto set = stopSignals();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The time left is recomputed on each pass so an interrupted wait does not restart the
        // full limit; 1500 ms left gives tv_sec 1 and tv_nsec 500000000.
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) left = {};
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
        int signal = ::sigtimedwait(&set, nullptr, &timeout);
        if (signal > 0) return signal;
        // A timeout (EAGAIN) or any other error ends the wait; only an interruption retries.
        if (errno != EINTR) return std::nullopt;
    }
}

void EndByStopSignal(int signal) {
    // The default action is restored before unblocking, so no handler catches the signal once it
    // is delivered; the fallback status is 143 for SIGTERM.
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
