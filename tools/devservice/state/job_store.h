// What runners report of their jobs, kept per plan as it arrives: the
// timeline records (the latest of each), the logs with their text, the
// console lines, the lines of the live feed and the job events; a
// "JobCompleted" event finishes the job.
// What one job and all jobs together may keep is bounded, so a runaway
// client cannot fill the service's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_fields.h"

namespace skerrow::devservice {

using common::json::Raw;

// What one job may keep, and all jobs together.
inline constexpr std::size_t kMaxJobBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxJobStoreBytes = 512 * 1024 * 1024;

// Where a call's plan belongs: its route values.
struct PlanKey {
    std::string Scope;  // the tenant's scope
    std::string ScopeIdentifier;
    std::string HubName;
    std::string PlanID;
};

struct TimelineRecords {
    std::string TimelineID;
    std::vector<Raw> Records;            // in the order they first came
    std::vector<std::string> RecordIDs;  // the id of each record, not shown
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"timeline_id", &TimelineRecords::TimelineID},
                               Field{"records", &TimelineRecords::Records});
    }
};

struct StoredLog {
    std::int64_t ID = 0;
    Raw Record;  // the log record as created
    std::string Text;
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"id", &StoredLog::ID}, Field{"record", &StoredLog::Record},
                               Field{"text", &StoredLog::Text});
    }
};

struct ConsoleLines {
    std::string TimelineID;
    std::string RecordID;
    Raw Batch;  // {Count, Value, StepID, StartLine} as sent
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"timeline_id", &ConsoleLines::TimelineID},
                               Field{"record_id", &ConsoleLines::RecordID}, Field{"batch", &ConsoleLines::Batch});
    }
};

// The batches of one timeline record that came over the live feed.
struct LiveLines {
    std::string RecordID;
    std::vector<Raw> Batches;  // {Count, Value, StepID, StartLine} as sent, in order
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"record_id", &LiveLines::RecordID}, Field{"batches", &LiveLines::Batches});
    }
};

// How one connection of the live feed ended.
struct FeedClose {
    std::int64_t Code = 0;  // of the close frame; 1006 without one
    std::string Reason;
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"code", &FeedClose::Code}, Field{"reason", &FeedClose::Reason});
    }
};

struct StoredJob {
    std::string PlanID;
    std::string Scope;
    std::string ScopeIdentifier;
    std::string HubName;
    bool Finished = false;  // a "JobCompleted" event came
    std::string Result;     // of the "JobCompleted" event
    Raw Outputs;            // of the "JobCompleted" event
    std::vector<TimelineRecords> Timelines;
    std::vector<StoredLog> Logs;
    std::vector<ConsoleLines> Lines;
    std::vector<LiveLines> Live;        // per record, in the order records first came
    std::vector<FeedClose> FeedCloses;  // in the order the connections ended
    std::vector<Raw> Events;
    std::uint64_t StoredBytes = 0;

    static constexpr auto JSONFields() {
        using common::json::Field;
        using common::json::kOmitEmpty;
        return std::make_tuple(Field{"plan_id", &StoredJob::PlanID}, Field{"scope", &StoredJob::Scope},
                               Field{"scope_identifier", &StoredJob::ScopeIdentifier},
                               Field{"hub_name", &StoredJob::HubName}, Field{"finished", &StoredJob::Finished},
                               Field{"result", &StoredJob::Result}, Field{"outputs", &StoredJob::Outputs, kOmitEmpty},
                               Field{"timelines", &StoredJob::Timelines}, Field{"logs", &StoredJob::Logs},
                               Field{"console_lines", &StoredJob::Lines}, Field{"live_lines", &StoredJob::Live},
                               Field{"feed_closes", &StoredJob::FeedCloses}, Field{"events", &StoredJob::Events},
                               Field{"stored_bytes", &StoredJob::StoredBytes});
    }
};

// What GET /_admin/jobs shows of a job.
struct JobSummary {
    std::string PlanID;
    std::string Scope;
    bool Finished = false;
    std::string Result;
    std::int64_t Records = 0;
    std::int64_t Logs = 0;
    std::int64_t LineBatches = 0;
    std::int64_t LiveBatches = 0;
    std::int64_t Events = 0;
    std::uint64_t StoredBytes = 0;

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"plan_id", &JobSummary::PlanID}, Field{"scope", &JobSummary::Scope},
                               Field{"finished", &JobSummary::Finished}, Field{"result", &JobSummary::Result},
                               Field{"records", &JobSummary::Records}, Field{"logs", &JobSummary::Logs},
                               Field{"line_batches", &JobSummary::LineBatches},
                               Field{"live_batches", &JobSummary::LiveBatches}, Field{"events", &JobSummary::Events},
                               Field{"stored_bytes", &JobSummary::StoredBytes});
    }
};

enum class JobRefusal {
    TooLarge,  // the job, or all jobs, would keep more than their bound
    NotFound,  // no such log
    Other,     // the plan belongs to another scope
};

// Safe to use from any thread.
class JobStore {
public:
    // Stores the records by id, a newer one replacing the one stored; gives
    // the timeline's records as stored.
    std::expected<std::vector<Raw>, JobRefusal> UpdateTimeline(const PlanKey& plan, const std::string& timelineID,
                                                               std::vector<std::pair<std::string, Raw>> records);
    // Stores a new log record; gives its id (1 for the plan's first).
    std::expected<std::int64_t, JobRefusal> CreateLog(const PlanKey& plan, Raw record);
    // Appends text to the plan's log.
    std::expected<void, JobRefusal> AppendLog(const PlanKey& plan, std::int64_t logID, std::string_view text);
    std::expected<void, JobRefusal> AddLines(const PlanKey& plan, ConsoleLines lines);
    // Adds a batch of the live feed to its record's.
    std::expected<void, JobRefusal> AddLiveLines(const PlanKey& plan, std::string_view recordID, Raw batch);
    // Notes how a connection of the job's live feed ended.
    std::expected<void, JobRefusal> AddFeedClose(const PlanKey& plan, FeedClose close);
    // Stores the event; a "JobCompleted" one finishes the job with its
    // result and outputs.
    std::expected<void, JobRefusal> AddEvent(const PlanKey& plan, Raw event, std::string_view name, std::string result,
                                             Raw outputs);

    // Every job, in the order their plans first came.
    std::vector<JobSummary> Jobs() const;
    std::optional<StoredJob> Job(std::string_view planID) const;

private:
    // The plan's job, made on its first call; nothing when the plan id is
    // another scope's.
    StoredJob* jobOf(const PlanKey& plan);
    // Counts bytes more (or fewer) for the job; false when that passes a bound.
    bool grow(StoredJob& job, std::size_t adding, std::size_t dropping = 0);

    mutable std::mutex mu_;
    std::vector<StoredJob> jobs_;                           // guarded by mu_
    std::map<std::string, std::size_t, std::less<>> byID_;  // guarded by mu_: plan id to index
    std::size_t storedBytes_ = 0;                           // guarded by mu_
};

}  // namespace skerrow::devservice
