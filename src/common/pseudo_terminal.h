// A pseudo-terminal pair for a child process that must see a terminal.
#pragma once

#include <string>

#include "common/error.h"
#include "common/unique_fd.h"

namespace common {

// Owns both sides and closes them when destroyed. The controlling side is
// what this process reads the child's output from; the process side becomes
// the child's standard input, output and error.
class PseudoTerminal {
public:
    // Opens a new pair and switches the process side to raw mode, so bytes
    // pass through unchanged (no echo, no line editing, no CR/LF mapping).
    static Result<PseudoTerminal> Open();

    int ControllerFd() const { return controller_.Get(); }
    int ProcessFd() const { return process_.Get(); }
    // The device name of the process side ("/dev/pts/3").
    const std::string& Name() const { return name_; }

private:
    PseudoTerminal(int controller, int process, std::string name);

    UniqueFd controller_;
    UniqueFd process_;
    std::string name_;
};

}  // namespace common
