#include "cli/commands.h"
#include "common/console.h"

namespace skerrow::cli {

using common::Printf;

int ServiceCommand::Run() {
    // Installing and running under the system's service manager comes with
    // the service mode; until then say so rather than pretend.
    Printf("Error: svc {}: running as a system service is not built yet\n", Subcommand);
    return 1;
}

}  // namespace skerrow::cli
