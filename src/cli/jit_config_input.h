// Where the run and remove commands take a JIT configuration from. The text
// holds the runner's private key, so the command line (readable by every
// local user in the process list) is the one place it should not come from:
// ACTIONS_RUNNER_INPUT_JITCONFIG, a file (--jitconfig-file) or standard input
// (--jitconfig -) keep it private.
#pragma once

#include <string>

#include "common/error.h"

namespace skerrow::cli {

struct JITConfigInput {
    // --jitconfig, or ACTIONS_RUNNER_INPUT_JITCONFIG; "-" reads standard input.
    std::string Text;
    // --jitconfig-file.
    std::string File;
    // Whether Text was given on the command line.
    bool TextOnCommandLine = false;
};

// The configuration text, without surrounding white space: read from the
// file, from inputFd when the text is "-", else the text itself (empty when
// none was given). A text given on the command line is used after a warning
// on standard output that names the private ways.
common::Result<std::string> ReadJITConfig(const JITConfigInput& input, int inputFd);

}  // namespace skerrow::cli
