// The registered runners of every scope, whichever flow registered them.
// Deleted runners stay listed (for the admin API) but are otherwise gone:
// their names are free again and their OAuth clients unknown.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/task_agent.h"

namespace skerrow::devservice {

enum class RegistrationFlow {
    Classic,      // agent calls of the tenant
    RunnerAdmin,  // runner-admin REST calls
};

struct RunnerRecord {
    protocol::TaskAgent agent;  // ID, name, labels, public key, OAuth client
    std::string scope;
    std::int64_t poolID = 0;
    RegistrationFlow flow = RegistrationFlow::Classic;
    bool deleted = false;
    std::uint64_t verifiedAssertions = 0;  // client assertions verified for it
    std::string apiVersion;                // api-version of the classic call that created or replaced it
};

enum class StoreFailure {
    NameTaken,  // another live runner of the scope has the name
    NotFound,   // no live runner of the scope has the id
};

// Safe to use from any thread.
class RunnerStore {
public:
    // Stores a new runner under a new ID with a new OAuth client id.
    std::expected<RunnerRecord, StoreFailure> Add(RunnerRecord record);
    // Replaces the live runner with this ID in the record's scope: the ID
    // stays, the OAuth client id is new, the assertion count starts again.
    std::expected<RunnerRecord, StoreFailure> Replace(std::int64_t id, RunnerRecord record);
    // Marks the runner deleted; false when no live runner of the scope has the id.
    bool Delete(std::string_view scope, std::int64_t id);

    // The live runners of the scope in the order of their IDs.
    std::vector<RunnerRecord> List(std::string_view scope) const;
    std::optional<RunnerRecord> Find(std::string_view scope, std::int64_t id) const;
    // The live runner with this OAuth client id.
    std::optional<RunnerRecord> FindClient(std::string_view clientID) const;
    // Every runner ever registered, deleted ones included.
    std::vector<RunnerRecord> All() const;

    void CountVerifiedAssertion(std::string_view clientID);

private:
    std::optional<std::size_t> liveIndex(std::string_view scope, std::int64_t id) const;
    bool nameTaken(const RunnerRecord& record, std::int64_t exceptID) const;

    mutable std::mutex mu_;
    std::vector<RunnerRecord> runners_;  // guarded by mu_; the runner with ID n at index n-1
};

}  // namespace skerrow::devservice
