/*
 * Opens a pseudo-terminal pair with openpty, marks both descriptors close-on-exec, looks up the
 * process side's device name and puts that side into raw mode. The PseudoTerminal is built as soon
 * as both descriptors exist, so every later failure returns while it owns them and closes both.
 */
#include "common/pseudo_terminal.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "common/fs.h"
#include "common/pty_platform.h"

namespace common {

Result<PseudoTerminal> PseudoTerminal::Open() {
    int controller = -1;
    int process = -1;
    if (::openpty(&controller, &process, nullptr, nullptr, nullptr) != 0) {
        return Fail(PathError("open", "pseudo-terminal", errno));
    }
    // openpty cannot open with close-on-exec; set it before anything else so
    // that other children of this process do not inherit the terminal.
    ::fcntl(controller, F_SETFD, FD_CLOEXEC);
    ::fcntl(process, F_SETFD, FD_CLOEXEC);
    char name[PATH_MAX] = {};
    int nameErr = ::ttyname_r(process, name, sizeof name);
    // Built before the ttyname result is checked so that the error return below still closes both
    // descriptors; the name is empty in that case.
    PseudoTerminal terminal(controller, process, nameErr == 0 ? name : "");
    if (nameErr != 0) return Fail(PathError("ttyname", "pseudo-terminal", nameErr));
    // Terminal attributes are changed only when the process side reports itself as a terminal.
    if (::isatty(process)) {
        termios mode{};
        if (::tcgetattr(process, &mode) != 0) return Fail(PathError("tcgetattr", terminal.name_, errno));
        ::cfmakeraw(&mode);
        if (::tcsetattr(process, TCSANOW, &mode) != 0) return Fail(PathError("tcsetattr", terminal.name_, errno));
    }
    return terminal;
}

PseudoTerminal::PseudoTerminal(int controller, int process, std::string name)
    : controller_(controller), process_(process), name_(std::move(name)) {}

}  // namespace common
