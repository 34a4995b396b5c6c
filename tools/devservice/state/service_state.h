// Everything the service knows, shared by its routes: the settings it was
// started with and that the admin API changes, the credentials, the runners,
// the recorded requests, the injected faults, the runners' sessions and
// message queues, the jobs queued for them and what they reported of them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/json_fields.h"
#include "devservice/crypto/blob_signature.h"
#include "devservice/state/fault_table.h"
#include "devservice/state/job_assignments.h"
#include "devservice/state/job_store.h"
#include "devservice/state/message_queues.h"
#include "devservice/state/request_log.h"
#include "devservice/state/results_store.h"
#include "devservice/state/runner_store.h"
#include "devservice/state/token_store.h"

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
    std::int64_t MessagePollSeconds = 50;  // how long a poll is held without a message
    bool Broker = false;                   // new agents take their messages from the broker
    bool BrokerMigration = false;          // classic session creation sends the runner to the broker
    bool Fips = false;                     // session keys wrapped with SHA-256 instead of SHA-1
    std::string BlobStorageType = "BLOB_STORAGE_TYPE_AZURE";  // what the results service's signed URLs name
    std::int64_t FeedDropAfter = 0;  // live feeds drop their connection after this many messages; 0: never

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(
            Field{"use_v2_flow", &ServiceConfig::UseV2Flow}, Field{"runner_groups", &ServiceConfig::RunnerGroups},
            Field{"message_poll_seconds", &ServiceConfig::MessagePollSeconds}, Field{"broker", &ServiceConfig::Broker},
            Field{"broker_migration", &ServiceConfig::BrokerMigration}, Field{"fips", &ServiceConfig::Fips},
            Field{"blob_storage_type", &ServiceConfig::BlobStorageType},
            Field{"feed_drop_after", &ServiceConfig::FeedDropAfter});
    }
};

struct ServiceOptions {
    std::vector<std::string> personalAccessTokens{"devservice-pat"};
    std::vector<std::string> registrationTokens;  // good for every scope, never expire
    bool useV2Flow = false;
};

class ServiceState {
public:
    explicit ServiceState(const ServiceOptions& options);

    ServiceConfig Config() const;
    void SetConfig(ServiceConfig config);

    TokenStore tokens;
    RunnerStore runners;
    RequestLog requests;
    FaultTable faults;
    MessageQueues queues;
    JobStore jobs;
    JobAssignments assignments;
    ResultsStore results;
    BlobSigner blobSigner;

private:
    mutable std::mutex mu_;
    ServiceConfig config_;  // guarded by mu_
};

}  // namespace skerrow::devservice
