// The settings the service was started with and that the admin API changes:
// which registration flow it answers, its runner groups, how long message
// polls are held, whether runners go to the broker, how session keys are
// wrapped, what the results service names and when live feeds drop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_fields.h"

namespace skerrow::devservice {

// A runner group of the runner-admin flow; the classic flow shows the same
// groups as agent pools.
struct RunnerGroup {
    std::int64_t Id = 0;
    std::string Name;
    bool IsDefault = false;
    bool IsHosted = false;

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"id", &RunnerGroup::Id}, Field{"name", &RunnerGroup::Name},
                               Field{"default", &RunnerGroup::IsDefault}, Field{"is_hosted", &RunnerGroup::IsHosted});
    }
};

// The longest a message poll may be held.
inline constexpr std::int64_t kMaxMessagePollSeconds = 300;

struct ServiceConfig {
    bool UseV2Flow = false;  // what runner-registration answers: runner-admin flow or classic
    std::vector<RunnerGroup> RunnerGroups{
        RunnerGroup{.Id = 1, .Name = "Default", .IsDefault = true, .IsHosted = false}};
    std::int64_t MessagePollSeconds = 50;                     // how long a poll is held without a message
    bool Broker = false;                                      // new agents take their messages from the broker
    bool BrokerMigration = false;                             // classic session creation sends the runner to the broker
    bool Fips = false;                                        // session keys wrapped with SHA-256 instead of SHA-1
    std::string BlobStorageType = "BLOB_STORAGE_TYPE_AZURE";  // what the results service's signed URLs name
    std::int64_t FeedDropAfter = 0;  // live feeds drop their connection after this many messages; 0: never

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"use_v2_flow", &ServiceConfig::UseV2Flow},
                               Field{"runner_groups", &ServiceConfig::RunnerGroups},
                               Field{"message_poll_seconds", &ServiceConfig::MessagePollSeconds},
                               Field{"broker", &ServiceConfig::Broker},
                               Field{"broker_migration", &ServiceConfig::BrokerMigration},
                               Field{"fips", &ServiceConfig::Fips},
                               Field{"blob_storage_type", &ServiceConfig::BlobStorageType},
                               Field{"feed_drop_after", &ServiceConfig::FeedDropAfter});
    }
};

}  // namespace skerrow::devservice
