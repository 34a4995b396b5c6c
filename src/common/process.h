// Running a child process to its end: an explicit environment and working
// directory, all output to one writer, optionally on a pseudo-terminal, and
// prompt cancellation of the whole process group.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/io.h"
#include "common/pseudo_terminal.h"

namespace common {

struct ProcessSpec {
    // The program file to execute (already resolved: no search is done).
    std::string Path;
    // The whole argument list; Args[0] is what the program sees as its name.
    std::vector<std::string> Args;
    // The whole environment, "NAME=value" per entry; nothing is inherited.
    std::vector<std::string> Env;
    // The working directory; empty means this process's own.
    std::string Dir;
    // With a terminal, the child becomes a session leader with the process
    // side as its controlling terminal and its standard input, output and
    // error. Without one, standard input is the null device (or Input), output and
    // error share a pipe, and the child leads a new process group.
    std::optional<PseudoTerminal> Terminal;
    // Without a terminal: a descriptor the child reads as its standard input
    // instead of the null device (the caller keeps it and closes it).
    int Input = -1;
    // On cancellation the group gets SIGTERM, and SIGKILL after this grace
    // (or at once when the program itself has ended).
    std::chrono::milliseconds KillGrace{2000};
    // Told the child's process ID once it has started its program: also the
    // ID of the process group (or session) it leads, which its descendants
    // join unless they leave it.
    std::function<void(pid_t)> Started;
};

// Starts the process and waits for it to end, copying everything it prints
// to output (an empty writer discards it). All output that the program wrote
// before it ended is delivered before this returns, and output that does not
// end with a line feed gets one, so the last line is whole. A descendant that
// keeps the output open does not hold this up.
//
// The result: success for exit status 0; "exit status N"; "signal: NAME"
// (Go's names: "signal: killed", "signal: terminated"); a start failure
// ("fork/exec PATH: ...", "chdir DIR: ..."); the context's error when it was
// done before the start. When the writer fails, the rest of the output is
// drained and dropped, and the writer's error is the result of a process
// that succeeded.
Status RunProcess(const Context& ctx, ProcessSpec spec, const Writer& output);

}  // namespace common
