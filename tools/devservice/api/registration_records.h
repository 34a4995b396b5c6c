// The records of the registration REST API as the service reads and writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_fields.h"
#include "devservice/state/service_config.h"
#include "protocol/task_agent.h"

namespace skerrow::devservice {

using common::json::Field;

// A registration or remove token.
struct RunnerRegisterToken {
    std::string Token;
    std::string ExpiresAt;  // RFC 3339

    // Each Field pairs a JSON key with the member it fills, so a member that is not listed in this
    // tuple has no key in the body.
    static constexpr auto JSONFields() {
        // ExpiresAt goes out as the string it holds; nothing in this record parses or checks its
        // format.
        return std::make_tuple(Field{"token", &RunnerRegisterToken::Token},
                               Field{"expires_at", &RunnerRegisterToken::ExpiresAt});
    }
};

// The body of runner-registration.
struct RunnerAddRemove {
    std::string URL;
    std::string RunnerEvent;  // "register" or "remove"

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"url", &RunnerAddRemove::URL},
                               Field{"runner_event", &RunnerAddRemove::RunnerEvent});
    }
};

// The list of runner groups, with its count under "total_count".
struct RunnerGroupList {
    // TotalCount is a field of its own and is not derived from RunnerGroups, so whoever fills this
    // record must set both to agree.
    std::int64_t TotalCount = 0;
    // RunnerGroup is the config's own group record, so the groups go out in the same shape the
    // config holds them.
    std::vector<RunnerGroup> RunnerGroups;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"total_count", &RunnerGroupList::TotalCount},
                               Field{"runner_groups", &RunnerGroupList::RunnerGroups});
    }
};

// The body of a runner-admin registration.
struct RunnerRegistration {
    // URL, Name and Version are plain strings here; this record does no checking of them.
    std::string URL;
    // GroupID and RunnerID start at 0, which ParseID never returns, so 0 cannot collide with an ID
    // taken from a path.
    std::int64_t GroupID = 0;
    std::string Name;
    std::string Version;
    bool UpdatesDisabled = false;
    bool Ephemeral = false;
    // Labels use the protocol's AgentLabel, the label type that Runner also carries, so labels
    // keep one shape in both records.
    std::vector<protocol::AgentLabel> Labels;
    std::string PublicKey;  // the RSAKeyValue XML
    std::int64_t RunnerID = 0;
    // Replace and RunnerID are carried as sent; this record sets no rule that ties one to the
    // other.
    bool Replace = false;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"url", &RunnerRegistration::URL}, Field{"group_id", &RunnerRegistration::GroupID},
                               Field{"name", &RunnerRegistration::Name}, Field{"version", &RunnerRegistration::Version},
                               Field{"updates_disabled", &RunnerRegistration::UpdatesDisabled},
                               Field{"ephemeral", &RunnerRegistration::Ephemeral},
                               Field{"labels", &RunnerRegistration::Labels},
                               Field{"public_key", &RunnerRegistration::PublicKey},
                               Field{"runner_id", &RunnerRegistration::RunnerID},
                               Field{"replace", &RunnerRegistration::Replace});
    }
};

// Sent nested inside Runner under "authorization", so its three keys form an inner object rather
// than sitting beside the runner's own keys.
struct RunnerAuthorization {
    std::string AuthorizationURL;  // the OAuth token endpoint
    std::string ServerURL;         // the tenant
    std::string ClientID;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"authorization_url", &RunnerAuthorization::AuthorizationURL},
                               Field{"server_url", &RunnerAuthorization::ServerURL},
                               Field{"client_id", &RunnerAuthorization::ClientID});
    }
};

struct Runner {
    std::int64_t ID = 0;
    std::string Name;
    bool Ephemeral = false;
    std::vector<protocol::AgentLabel> Labels;
    // The nested record is written through its own JSONFields.
    RunnerAuthorization Authorization;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"id", &Runner::ID}, Field{"name", &Runner::Name},
                               Field{"ephemeral", &Runner::Ephemeral}, Field{"labels", &Runner::Labels},
                               Field{"authorization", &Runner::Authorization});
    }
};

// Has the same shape as RunnerGroupList, with "runners" in place of "runner_groups", and
// TotalCount is likewise set apart from the vector.
struct RunnerList {
    std::int64_t TotalCount = 0;
    std::vector<Runner> Runners;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"total_count", &RunnerList::TotalCount}, Field{"runners", &RunnerList::Runners});
    }
};

}  // namespace skerrow::devservice
