// Assembling the settings at start: "settings.json", the legacy files of
// older versions, and the compatible files of the service's own runner.
#pragma once

#include <string>

#include "common/error.h"
#include "protocol/runner_settings.h"

namespace skerrow::cli {

inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kLegacyAgentFile = "agent.json";
inline constexpr const char* kLegacyAuthFile = "auth.json";
inline constexpr const char* kLegacyKeyFile = "cred.pkcs1";

// Reads the settings of the working directory dir. A missing "settings.json"
// gives PoolID 1 and no instances; a legacy runner found in "agent.json",
// "auth.json" and "cred.pkcs1" is appended. Any other failure to read
// "settings.json" is returned and nothing is repaired.
common::Result<protocol::RunnerSettings> LoadConfiguration(const std::string& dir);

// Writes "settings.json" atomically, readable by its owner only: it holds
// the runners' private keys.
common::Status SaveSettings(const std::string& dir, const protocol::RunnerSettings& settings);

}  // namespace skerrow::cli
