// The signals that ask a program to stop (SIGINT and SIGTERM), taken by one
// thread with sigwait instead of a handler.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>

namespace common {

// Blocks the stop signals in the calling thread and in the threads it
// starts afterwards, so that only WaitStopSignal receives them.
void BlockStopSignals();
// Waits for the next stop signal; gives its number.
int WaitStopSignal();
// Like WaitStopSignal, but gives nothing when none came within limit.
std::optional<int> WaitStopSignalFor(std::chrono::milliseconds limit);
// Ends the process at once the way the stop signal does when nothing
// handles it: its default action is restored and it is raised, unblocked,
// in the calling thread.
[[noreturn]] void EndByStopSignal(int signal);

}  // namespace common
