#include "cli/commands.h"
#include "cli/console.h"
#include "cli/settings_store.h"

namespace skerrow::cli {

int ConfigureRunner::Run() {
    ReadFromEnvironment();
    if (!PrintJITConfig) {
        // Settings that exist but cannot be read are never replaced by a
        // configuration that would lack their runners.
        auto settings = LoadConfiguration(".");
        if (!settings) {
            Printf("failed to configure: settings.json cannot be read ({}); repair or move it away first\n",
                   settings.error());
            return 1;
        }
    }
    Printf("failed to configure: registering with the service is not built yet: this build cannot register runners\n");
    return 1;
}

}  // namespace skerrow::cli
