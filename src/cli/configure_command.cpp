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

namespace {

// Saves the settings with the new runner: the service runner's own files
// when asked (for a single runner), else "settings.json".
common::Status save(const registration::ConfigureRunner& options, const protocol::RunnerSettings& settings) {
    if (options.SaveActionsRunnerConfig && settings.Instances.size() == 1) {
        registration::DefaultConfigFileAccess files(".");
        return registration::FromRunnerInstance(settings.Instances.front(), files);
    }
    return SaveSettings(".", settings);
}

// Takes back the registration of a runner whose settings could not be saved
// (its key is lost with them), with the credentials configure used; says
// exactly what to do when that fails too.
void undoRegistration(const registration::ConfigureRunner& options, const protocol::RunnerInstance& instance,
                      registration::Survey& survey) {
    registration::RemoveRunner remove;
    static_cast<registration::ConfigureRemoveRunner&>(remove) = options;
    remove.Unattended = true;
    std::optional<protocol::GitHubAuthResult> auth = instance.Auth;
    if (auth && auth->UseV2FLow) {
        // Removing through the runner admin API takes a remove token: with a
        // personal access token one is fetched.
        auth.reset();
        if (!remove.Pat.empty()) remove.Token.clear();
    }
    protocol::RunnerSettings made;
    made.Instances.push_back(instance);
    auto outcome = registration::Remove(remove, std::move(made), survey, auth);
    if (outcome.Result) {
        Printf("The runner '{}' was removed from {} again\n", instance.Agent.Name, instance.RegistrationURL);
        return;
    }
    Printf(
        "The runner '{}' (id {}) stays registered at {} without a usable key ({}): remove it in the runners "
        "settings of {}, or configure it again with --name {} --replace once the settings can be saved\n",
        instance.Agent.Name, instance.Agent.ID, instance.RegistrationURL, outcome.Result.error(),
        instance.RegistrationURL, instance.Agent.Name);
}

}  // namespace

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
    if (auto saved = save(options, *configured); !saved) {
        Printf("failed to configure: the settings cannot be saved: {}\n", saved.error());
        undoRegistration(options, configured->Instances.back(), survey);
        return 1;
    }
    // The legacy runner now lives in the saved settings.
    for (const char* name : {kLegacyAgentFile, kLegacyAuthFile, kLegacyKeyFile}) (void)common::RemoveFile(name);
    Printf("success\n");
    return 0;
}

}  // namespace skerrow::cli
