/*
 * Keeps runners in one vector under one mutex, the runner with ID n at index n-1, and never
 * removes a record: deletion only marks it, so lookups by ID index directly and then check
 * deletion and scope. Add and Replace refuse a name a live runner of the scope holds, ignoring
 * case, and both give a fresh OAuth client id and restart the assertion count.
 */
#include "devservice/state/runner_store.h"

#include "common/strings.h"
#include "common/uuid.h"

namespace skerrow::devservice {

std::expected<RunnerRecord, StoreFailure> RunnerStore::Add(RunnerRecord record) {
    const std::lock_guard lock(mu_);
    // IDs start at 1, so an exceptID of 0 leaves every live runner in the check.
    if (nameTaken(record, 0)) return std::unexpected(StoreFailure::NameTaken);
    // IDs count deleted records too, so with three records of which one is deleted the new runner
    // gets ID 4 and no ID is reused.
    record.agent.ID = static_cast<std::int64_t>(runners_.size()) + 1;
    record.agent.Authorization.ClientID = common::NewUUID();
    record.deleted = false;
    record.verifiedAssertions = 0;
    runners_.push_back(record);
    return record;
}

std::expected<RunnerRecord, StoreFailure> RunnerStore::Replace(std::int64_t id, RunnerRecord record) {
    const std::lock_guard lock(mu_);
    const auto index = liveIndex(record.scope, id);
    if (!index) return std::unexpected(StoreFailure::NotFound);
    // The runner's own ID is excepted so a replacement may keep its name.
    if (nameTaken(record, id)) return std::unexpected(StoreFailure::NameTaken);
    record.agent.ID = id;
    // With a new client id the old one no longer finds this runner through FindClient or counts
    // assertions for it.
    record.agent.Authorization.ClientID = common::NewUUID();
    record.deleted = false;
    record.verifiedAssertions = 0;
    runners_[*index] = record;
    return record;
}

bool RunnerStore::Delete(std::string_view scope, std::int64_t id) {
    const std::lock_guard lock(mu_);
    const auto index = liveIndex(scope, id);
    if (!index) return false;
    runners_[*index].deleted = true;
    return true;
}

std::vector<RunnerRecord> RunnerStore::List(std::string_view scope) const {
    const std::lock_guard lock(mu_);
    std::vector<RunnerRecord> found;
    for (const auto& runner : runners_) {
        if (!runner.deleted && runner.scope == scope) found.push_back(runner);
    }
    return found;
}

std::optional<RunnerRecord> RunnerStore::Find(std::string_view scope, std::int64_t id) const {
    const std::lock_guard lock(mu_);
    const auto index = liveIndex(scope, id);
    if (!index) return std::nullopt;
    return runners_[*index];
}

std::optional<RunnerRecord> RunnerStore::FindClient(std::string_view clientID) const {
    const std::lock_guard lock(mu_);
    for (const auto& runner : runners_) {
        if (!runner.deleted && runner.agent.Authorization.ClientID == clientID) return runner;
    }
    return std::nullopt;
}

std::vector<RunnerRecord> RunnerStore::All() const {
    const std::lock_guard lock(mu_);
    return runners_;
}

void RunnerStore::CountVerifiedAssertion(std::string_view clientID) {
    const std::lock_guard lock(mu_);
    for (auto& runner : runners_) {
        if (!runner.deleted && runner.agent.Authorization.ClientID == clientID) ++runner.verifiedAssertions;
    }
}

std::optional<std::size_t> RunnerStore::liveIndex(std::string_view scope, std::int64_t id) const {
    // IDs outside 1 to the record count, such as 0 or negative ones, are refused before indexing.
    if (id < 1 || id > static_cast<std::int64_t>(runners_.size())) return std::nullopt;
    const auto index = static_cast<std::size_t>(id - 1);
    if (runners_[index].deleted || runners_[index].scope != scope) return std::nullopt;
    return index;
}

// Runner names, like the service's other names, ignore case.
bool RunnerStore::nameTaken(const RunnerRecord& record, std::int64_t exceptID) const {
    for (const auto& runner : runners_) {
        if (!runner.deleted && runner.agent.ID != exceptID && runner.scope == record.scope &&
            common::EqualFold(runner.agent.Name, record.agent.Name)) {
            return true;
        }
    }
    return false;
}

}  // namespace skerrow::devservice
