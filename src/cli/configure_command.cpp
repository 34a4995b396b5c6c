#include "cli/commands.h"
#include "cli/settings_store.h"
#include "cli/survey.h"
#include "common/console.h"
#include "common/fs.h"
#include "registration/compat_files.h"
#include "registration/jit_config.h"
#include "registration/registration.h"

namespace skerrow::cli {

using common::Printf;

int RunConfigure(registration::ConfigureRunner& options) {
    options.ReadFromEnvironment();
    protocol::RunnerSettings settings;
    if (!options.PrintJITConfig) {
        // Settings that exist but cannot be read are never replaced by a
        // configuration that would lack their runners.
        auto loaded = LoadConfiguration(".");
        if (!loaded) {
            Printf("failed to configure: settings.json cannot be read ({}); repair or move it away first\n",
                   loaded.error());
            return 1;
        }
        settings = std::move(*loaded);
    }
    auto survey = Interactive::OnStandardStreams();
    auto configured = registration::Configure(options, std::move(settings), survey, std::nullopt);
    if (!configured) {
        Printf("failed to configure: {}\n", configured.error());
        return 1;
    }
    if (options.PrintJITConfig) {
        auto text = registration::ToJitRunnerConfig(configured->Instances.front());
        if (!text) {
            Printf("failed to configure: {}\n", text.error());
            return 1;
        }
        Printf("{}\n", *text);
        return 0;
    }
    for (const char* name : {kLegacyAgentFile, kLegacyAuthFile, kLegacyKeyFile}) (void)common::RemoveFile(name);
    if (options.SaveActionsRunnerConfig && configured->Instances.size() == 1) {
        registration::DefaultConfigFileAccess files(".");
        (void)registration::FromRunnerInstance(configured->Instances.front(), files);
    } else if (auto status = SaveSettings(".", *configured); !status) {
        Printf("Failed to write settings.json: {}", status.error());
    }
    Printf("success\n");
    return 0;
}

}  // namespace skerrow::cli
