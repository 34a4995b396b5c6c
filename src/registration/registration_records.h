// Records of the registration API and of the classic pool and agent calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_fields.h"
#include "protocol/task_agent.h"

namespace skerrow::registration {

using common::json::Field;
using common::json::kOmitEmpty;

// The answer to the PAT-authenticated token request in GitHubAuth; only Token is read there.
struct GitHubRunnerRegisterToken {
    std::string Token;
    std::string ExpiresAt;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"token", &GitHubRunnerRegisterToken::Token},
                               Field{"expires_at", &GitHubRunnerRegisterToken::ExpiresAt});
    }
};

// The body of the runner-registration authentication; Configure passes "register" as the event.
struct RunnerAddRemove {
    std::string URL;
    std::string RunnerEvent;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"url", &RunnerAddRemove::URL},
                               Field{"runner_event", &RunnerAddRemove::RunnerEvent});
    }
};

// Every field is omit-empty, so a group with id 0, no name and both flags false encodes as an
// empty object. listRunnerGroups maps groups onto TaskAgentPool, widening the 32-bit id to the
// 64-bit pool id.
struct RunnerGroup {
    std::int32_t Id = 0;
    std::string Name;
    bool IsDefault = false;
    bool IsHosted = false;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"id", &RunnerGroup::Id, kOmitEmpty}, Field{"name", &RunnerGroup::Name, kOmitEmpty},
                               Field{"default", &RunnerGroup::IsDefault, kOmitEmpty},
                               Field{"is_hosted", &RunnerGroup::IsHosted, kOmitEmpty});
    }
};

// The runner-groups listing of the runner-admin API; listRunnerGroups walks RunnerGroups.
struct RunnerGroupList {
    std::vector<RunnerGroup> RunnerGroups;
    std::int64_t Count = 0;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"runner_groups", &RunnerGroupList::RunnerGroups},
                               Field{"total_count", &RunnerGroupList::Count});
    }
};

// registerOrReplaceRunnerV2 copies AuthorizationURL and ClientID from this into the agent's
// authorization.
struct RunnerAuthorization {
    std::string AuthorizationURL;
    std::string ServerURL;
    std::string ClientID;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"authorization_url", &RunnerAuthorization::AuthorizationURL},
                               Field{"server_url", &RunnerAuthorization::ServerURL},
                               Field{"client_id", &RunnerAuthorization::ClientID});
    }
};

// Serves both as the registration answer and as an entry of the runner listing; replaceAgent
// matches entries by Name.
struct Runner {
    std::string Name;
    std::int64_t Id = 0;
    RunnerAuthorization Authorization;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"name", &Runner::Name}, Field{"id", &Runner::Id},
                               Field{"authorization", &Runner::Authorization});
    }
};

struct ListRunnersResponse {
    std::int64_t TotalCount = 0;
    std::vector<Runner> Runners;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"total_count", &ListRunnersResponse::TotalCount},
                               Field{"runners", &ListRunnersResponse::Runners});
    }
};

// Classic records use PascalCase keys, unlike the snake_case keys of the runner-admin records.
// This struct is also filled from runner groups, so choosePool needs only one pool type.
struct TaskAgentPool {
    std::int64_t ID = 0;
    std::string Scope;
    std::string Name;
    bool IsHosted = false;
    bool IsInternal = false;
    std::int64_t Size = 0;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"ID", &TaskAgentPool::ID}, Field{"Scope", &TaskAgentPool::Scope},
                               Field{"Name", &TaskAgentPool::Name}, Field{"IsHosted", &TaskAgentPool::IsHosted},
                               Field{"IsInternal", &TaskAgentPool::IsInternal}, Field{"Size", &TaskAgentPool::Size});
    }
};

struct TaskAgentPoolList {
    std::int64_t Count = 0;
    std::vector<TaskAgentPool> Value;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Count", &TaskAgentPoolList::Count}, Field{"Value", &TaskAgentPoolList::Value});
    }
};

// The agents of one pool from the classic agents call; replaceAgent searches Value for the agent's
// name.
struct TaskAgentList {
    std::int64_t Count = 0;
    std::vector<protocol::TaskAgent> Value;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Count", &TaskAgentList::Count}, Field{"Value", &TaskAgentList::Value});
    }
};

// The body of the runner-admin registration.
struct RunnerRegistration {
    std::string URL;
    std::int64_t GroupID = 0;
    std::string Name;
    std::string Version;
    bool UpdatesDisabled = false;
    bool Ephemeral = false;
    std::vector<protocol::AgentLabel> Labels;
    // Built by RSAKeyValueXML from the base64 modulus and exponent that Configure stores in the
    // agent.
    std::string PublicKey;  // RSAKeyValue XML
    // Both omit-empty: a first registration leaves them 0 and false so neither key is sent, while
    // replaceAgent's path sets both.
    std::int64_t RunnerID = 0;
    bool Replace = false;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"url", &RunnerRegistration::URL}, Field{"group_id", &RunnerRegistration::GroupID},
                               Field{"name", &RunnerRegistration::Name}, Field{"version", &RunnerRegistration::Version},
                               Field{"updates_disabled", &RunnerRegistration::UpdatesDisabled},
                               Field{"ephemeral", &RunnerRegistration::Ephemeral},
                               Field{"labels", &RunnerRegistration::Labels},
                               Field{"public_key", &RunnerRegistration::PublicKey},
                               Field{"runner_id", &RunnerRegistration::RunnerID, kOmitEmpty},
                               Field{"replace", &RunnerRegistration::Replace, kOmitEmpty});
    }
};

}  // namespace skerrow::registration
