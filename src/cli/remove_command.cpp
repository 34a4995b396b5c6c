/*
 * Removes runner registrations from the service, then brings the working directory's runner files
 * in line with what remains. The settings come from a JIT configuration when one was given, else
 * from settings.json, and registration::Remove reports both the result and the remaining settings.
 * The local files are rewritten from those remaining settings, but never when a JIT configuration
 * was used. With Local, no service call is made and every runner file and settings.json are
 * deleted.
 */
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

// Every file besides "settings.json" that describes a runner.
constexpr const char* kRunnerFiles[] = {kLegacyAgentFile,
                                        kLegacyAuthFile,
                                        kLegacyKeyFile,
                                        registration::kRunnerFile,
                                        registration::kCredentialsFile,
                                        registration::kRsaParamsFile};

}  // namespace

int RunRemove(registration::RemoveRunner& options) {
    options.ReadFromEnvironment();
    registration::RemoveOutcome outcome;
    if (!options.Local) {
        protocol::RunnerSettings settings;
        if (!options.JITConfig.empty()) {
            auto parsed = registration::ParseJitRunnerConfig(options.JITConfig);
            if (!parsed) {
                Printf("jitconfig is corrupted: {}, please reconfigure the runner\n", parsed.error());
                return 1;
            }
            settings = std::move(*parsed);
        } else {
            auto loaded = LoadConfiguration(".");
            if (!loaded) {
                Printf("settings.json is corrupted: {}, please reconfigure the runner\n", loaded.error());
                return 1;
            }
            settings = std::move(*loaded);
        }
        auto survey = Interactive::OnStandardStreams();
        outcome = registration::Remove(options, std::move(settings), survey, std::nullopt);
    }
    // Files are touched only when Remove returned the remaining settings or Local is set, and
    // never for a JIT configuration.
    if ((outcome.Remaining || options.Local) && options.JITConfig.empty()) {
        for (const char* name : kRunnerFiles) (void)common::RemoveFile(name);  // a missing file is fine
        // settings.json is kept only while some runner remains in it. With Local, Remaining may be
        // unset, so Local is tested first and Remaining is never read then.
        if (options.Local || outcome.Remaining->Instances.empty()) {
            (void)common::RemoveFile(kSettingsFile);
        } else if (auto status = SaveSettings(".", *outcome.Remaining); !status) {
            Printf("Failed to write settings.json: {}\n", status.error());
        }
    }
    // A failed removal still exits with 1, after the local files above have been handled.
    if (!outcome.Result) {
        Printf("failed to remove: {}\n", outcome.Result.error());
        return 1;
    }
    Printf("success\n");
    return 0;
}

}  // namespace skerrow::cli
