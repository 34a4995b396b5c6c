/*
 * Resolves where a JIT runner configuration comes from and returns its text with surrounding white
 * space trimmed. A named file is read first. Failing that, the text "-" makes it read the given
 * descriptor to its end. Otherwise the text itself is used, with a warning printed first when it
 * came from the command line.
 */
#include "cli/jit_config_input.h"

#include <cerrno>
#include <unistd.h>

#include "common/console.h"
#include "common/fs.h"
#include "common/strings.h"

namespace skerrow::cli {

namespace {

// Reads in 4096-byte pieces until end of file, retrying any read interrupted by a signal. Any
// other read error fails, with standard input named as its path.
common::Result<std::string> readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return common::Fail(common::PathError("read", "standard input", errno));
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

common::Result<std::string> ReadJITConfig(const JITConfigInput& input, int inputFd) {
    if (!input.File.empty()) {
        auto text = common::ReadFile(input.File);
        if (!text) return common::Fail(text.error());
        return std::string(common::TrimSpace(*text));
    }
    if (input.Text == "-") {
        auto text = readAll(inputFd);
        if (!text) return common::Fail(text.error());
        return std::string(common::TrimSpace(*text));
    }
    if (input.TextOnCommandLine && !input.Text.empty()) {
        common::Printf(
            "Warning: --jitconfig TEXT shows the runner's private key to every local user in the process list; "
            "give the configuration with --jitconfig-file FILE, --jitconfig - (standard input) or the variable "
            "ACTIONS_RUNNER_INPUT_JITCONFIG instead\n");
    }
    return std::string(common::TrimSpace(input.Text));
}

}  // namespace skerrow::cli
