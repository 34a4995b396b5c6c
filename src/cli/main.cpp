#include "cli/commands.h"
#include "common/http_settings.h"

int main(int argc, char** argv) {
    // Settings of the environment that later code relies on are fixed now,
    // before any command changes the environment.
    (void)common::http::SkipTLSCertValidation();
    return skerrow::cli::Execute(argc, argv);
}
