#include "cli/commands.h"
#include "cli/console.h"
#include "cli/settings_store.h"
#include "common/fs.h"

namespace skerrow::cli {

namespace {

// The local configuration: the settings and every older or compatible file
// that describes a runner.
constexpr const char* kLocalFiles[] = {kLegacyAgentFile, kLegacyAuthFile, kLegacyKeyFile, ".runner",
                                       ".credentials",   ".credentials_rsaparams", kSettingsFile};

}  // namespace

int RemoveRunner::Run() {
    ReadFromEnvironment();
    if (!Local) {
        if (!JITConfig.empty()) {
            Printf("failed to remove: reading a jitconfig is not built yet\n");
            return 1;
        }
        auto settings = LoadConfiguration(".");
        if (!settings) {
            Printf("settings.json is corrupted: {}, please reconfigure the runner\n", settings.error());
            return 1;
        }
        Printf("failed to remove: removing runners at the service is not built yet; "
               "--local deletes the local configuration only\n");
        return 1;
    }
    if (JITConfig.empty()) {
        for (const char* name : kLocalFiles) (void)common::RemoveFile(name);  // a missing file is fine
    }
    Printf("success\n");
    return 0;
}

}  // namespace skerrow::cli
