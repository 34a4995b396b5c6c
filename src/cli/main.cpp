#include <csignal>

#include "cli/commands.h"
#include "common/http_settings.h"

int main(int argc, char** argv) {
    // Settings of the environment that later code relies on are fixed now,
    // before any command changes the environment.
    (void)common::http::SkipTLSCertValidation();
    // A write to a pipe whose reader is gone (an external worker that ended)
    // fails with an error instead of ending the runner; children start with
    // the default again.
    std::signal(SIGPIPE, SIG_IGN);
    return skerrow::cli::Execute(argc, argv);
}
