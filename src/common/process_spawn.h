// Starting a child for RunProcess (process.h): descriptors and the spawn.
// Only process.cpp and process_spawn.cpp use this header.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>

#include "common/error.h"
#include "common/process.h"
#include "common/unique_fd.h"

namespace common {

// Both ends of a new pipe, close-on-exec; the read end first.
Result<std::pair<UniqueFd, UniqueFd>> MakePipe();
void SetNonBlocking(int fd);

// A child that has started its program (its exec succeeded).
struct SpawnedProcess {
    pid_t Pid = -1;
    // Where its output arrives: the read end of its pipe, or the terminal's
    // controlling side. Non-blocking.
    UniqueFd Output;
    // With a terminal: a non-blocking descriptor of the process side, kept
    // open while the child runs (so that the output does not end while the
    // child may still open its terminal again) and used to send the end
    // marker.
    UniqueFd MarkerFd;
    // With a terminal: the device name of its process side, to open it again
    // for the end marker.
    std::string TerminalName;
    // Polls readable once the child has ended (Linux's pidfd); empty where
    // the system has no such descriptor.
    UniqueFd Exit;

    bool Terminal() const { return !TerminalName.empty(); }
};

// A non-blocking descriptor of a terminal's process side that does not make
// it this process's controlling terminal; empty on failure (errno set).
UniqueFd OpenTerminalForMarker(const std::string& name);

// Starts spec's program, set up as RunProcess describes. Fails
// with "fork/exec PATH: ..." or "chdir DIR: ..." when the child cannot start
// its program; such a child has been reaped.
Result<SpawnedProcess> Spawn(ProcessSpec& spec);

}  // namespace common
