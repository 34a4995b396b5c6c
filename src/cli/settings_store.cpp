/*
 * Loads and saves a working directory's runner settings. LoadConfiguration reads "settings.json",
 * then appends the runner stored in the legacy three-file layout and the one in the service
 * runner's compatible files. Each is added only when it loads completely. SaveSettings writes
 * "settings.json" back.
 */
#include "cli/settings_store.h"

#include "common/base64.h"
#include "common/fs.h"
#include "common/json.h"
#include "registration/compat_files.h"

namespace skerrow::cli {

namespace {

std::string inDir(const std::string& dir, const char* name) { return dir + "/" + name; }

// The runner that versions before "settings.json" kept in three files.
std::optional<protocol::RunnerInstance> loadLegacyInstance(const std::string& dir,
                                                           const protocol::RunnerSettings& settings) {
    protocol::TaskAgent agent;
    // A missing or unreadable file, or a key that does not parse, drops the whole legacy runner
    // without an error.
    if (!common::json::ReadJSON(inDir(dir, kLegacyAgentFile), agent)) return std::nullopt;
    auto der = common::ReadFile(inDir(dir, kLegacyKeyFile));
    if (!der) return std::nullopt;
    auto key = common::RsaPrivateKey::ParsePKCS1DER(*der);
    if (!key) return std::nullopt;
    protocol::GitHubAuthResult auth;
    if (!common::json::ReadJSON(inDir(dir, kLegacyAuthFile), auth)) return std::nullopt;

    protocol::RunnerInstance instance;
    instance.PoolID = settings.PoolID;
    instance.RegistrationURL = settings.RegistrationURL;
    instance.Auth = std::move(auth);
    instance.Agent = std::move(agent);
    // Key holds the DER bytes in base64 and PKey the parsed key, both taken from the same file.
    instance.Key = common::Base64Encode(*der);
    instance.PKey = std::move(*key);
    return instance;
}

// The runner described by the service runner's own files (".runner",
// ".credentials", ".credentials_rsaparams"), unless "settings.json" already
// holds it (configure without --save-actionsrunnerconfig on top of them).
std::optional<protocol::RunnerInstance> loadCompatibleInstance(const std::string& dir,
                                                               const protocol::RunnerSettings& settings) {
    registration::DefaultConfigFileAccess files(dir);
    auto instance = registration::ToRunnerInstance(files);
    if (!instance) return std::nullopt;
    // A compatible runner that matches a saved one on agent ID, agent name and registration URL is
    // already there and is not added twice.
    for (const auto& existing : settings.Instances) {
        if (existing.Agent.ID == instance->Agent.ID && existing.Agent.Name == instance->Agent.Name &&
            existing.RegistrationURL == instance->RegistrationURL) {
            return std::nullopt;
        }
    }
    return std::move(*instance);
}

}  // namespace

common::Result<protocol::RunnerSettings> LoadConfiguration(const std::string& dir) {
    protocol::RunnerSettings settings;
    auto status = common::json::ReadJSON(inDir(dir, kSettingsFile), settings);
    if (!status) {
        if (!status.error().Is(common::ErrorKind::NotExist)) return common::Fail(status.error());
        settings.PoolID = 1;
    }
    // The legacy runner is appended before the compatible files are checked, so the duplicate test
    // also sees it.
    if (auto legacy = loadLegacyInstance(dir, settings)) settings.Instances.push_back(std::move(*legacy));
    if (auto compatible = loadCompatibleInstance(dir, settings)) settings.Instances.push_back(std::move(*compatible));
    return settings;
}

common::Status SaveSettings(const std::string& dir, const protocol::RunnerSettings& settings) {
    // Mode 0600 leaves the file to its owner alone.
    return common::json::WriteJSON(inDir(dir, kSettingsFile), settings, 0600);
}

}  // namespace skerrow::cli
