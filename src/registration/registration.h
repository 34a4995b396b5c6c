// Registering runners with the service and removing them.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "protocol/runner_settings.h"
#include "protocol/vss_connection.h"
#include "registration/options.h"
#include "registration/survey.h"

namespace skerrow::registration {

// The prefix of the names given to runners registered without --name.
inline constexpr std::string_view kDefaultNamePrefix = "skerrow-";

// Authenticates as runner admin for options.URL: trades a registration (or
// remove) token, given, asked for or fetched with a personal access token,
// for the service's address and token.
common::Result<protocol::GitHubAuthResult> GitHubAuth(ConfigureRemoveRunner& options, std::string_view runnerEvent,
                                                      std::string_view tokenKind, Survey& survey);

// Registers a new runner and returns the settings with it appended.
common::Result<protocol::RunnerSettings> Configure(ConfigureRunner& options, protocol::RunnerSettings settings,
                                                   Survey& survey,
                                                   const std::optional<protocol::GitHubAuthResult>& authResult);

// What removal leaves: the remaining settings when they should be saved (no
// instance was removed: none), and the error that stopped it, if any.
struct RemoveOutcome {
    std::optional<protocol::RunnerSettings> Remaining;
    common::Status Result;
};

RemoveOutcome Remove(RemoveRunner& options, protocol::RunnerSettings settings, Survey& survey,
                     const std::optional<protocol::GitHubAuthResult>& authResult);

// The public key of an agent as the runner-admin registration sends it.
std::string RSAKeyValueXML(const protocol::TaskAgentPublicKey& key);

}  // namespace skerrow::registration
