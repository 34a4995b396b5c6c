// Starting a child for RunProcess (process.h): descriptors and the spawn.
// Only process.cpp and process_spawn.cpp use this header.
#pragma once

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
    // open while the output drains and used to send the end marker.
    UniqueFd MarkerFd;

    bool Terminal() const { return static_cast<bool>(MarkerFd); }
};

// Starts spec's program, set up as RunProcess describes. Fails
// with "fork/exec PATH: ..." or "chdir DIR: ..." when the child cannot start
// its program; such a child has been reaped.
Result<SpawnedProcess> Spawn(ProcessSpec& spec);

}  // namespace common
