// The runner's settings: every registered runner ("instance") with its agent
// record, service address and private key, as kept in "settings.json".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto_rsa.h"
#include "common/error.h"
#include "common/json_fields.h"
#include "protocol/task_agent.h"

namespace skerrow::protocol {

// Where a runner's service lives, as registration answered it.
struct GitHubAuthResult {
    std::string TenantURL;
    std::string TokenSchema;
    std::string Token;
    bool UseV2FLow = false;

    bool operator==(const GitHubAuthResult&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"url", &GitHubAuthResult::TenantURL},
                               Field{"token_schema", &GitHubAuthResult::TokenSchema},
                               Field{"token", &GitHubAuthResult::Token},
                               Field{"use_v2_flow", &GitHubAuthResult::UseV2FLow});
    }
};

struct RunnerInstance {
    std::int64_t PoolID = 0;
    std::string RegistrationURL;
    std::optional<GitHubAuthResult> Auth;
    TaskAgent Agent;
    std::string Key;  // base64 of the PKCS#1 DER private key
    std::string RunnerGuard;
    std::string WorkFolder;

    // The decoded Key; held in memory only.
    common::RsaPrivateKey PKey;

    // Decodes Key into PKey unless that was done already.
    common::Status EnsurePKey();

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"PoolID", &RunnerInstance::PoolID},
                               Field{"RegistrationURL", &RunnerInstance::RegistrationURL},
                               Field{"Auth", &RunnerInstance::Auth}, Field{"Agent", &RunnerInstance::Agent},
                               Field{"Key", &RunnerInstance::Key}, Field{"RunnerGuard", &RunnerInstance::RunnerGuard},
                               Field{"WorkFolder", &RunnerInstance::WorkFolder});
    }
};

struct RunnerSettings {
    std::int64_t PoolID = 0;      // pool of the legacy single runner
    std::string RegistrationURL;  // registration URL of the legacy single runner
    std::vector<RunnerInstance> Instances;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"PoolID", &RunnerSettings::PoolID},
                               Field{"RegistrationURL", &RunnerSettings::RegistrationURL},
                               Field{"Instances", &RunnerSettings::Instances});
    }
};

}  // namespace skerrow::protocol
