// The records of a job's timeline: one for the job and one per step or set-up
// stage, each with a state, a result, a log and issues.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fields.h"
#include "protocol/job_request_message.h"

namespace skerrow::protocol {

// What this runner writes as the worker name of every record it creates.
inline constexpr std::string_view kWorkerName = "skerrow";

// State values written by CreateTimelineEntry (Pending), Start (InProgress) and Complete
// (Completed).
inline constexpr std::string_view kRecordPending = "Pending";
inline constexpr std::string_view kRecordInProgress = "InProgress";
inline constexpr std::string_view kRecordCompleted = "Completed";

// Result texts that can be passed to Complete; a record's Result stays unset until Complete runs.
inline constexpr std::string_view kResultSucceeded = "Succeeded";
inline constexpr std::string_view kResultFailed = "Failed";
inline constexpr std::string_view kResultSkipped = "Skipped";
inline constexpr std::string_view kResultCanceled = "Canceled";

// Points a record at an uploaded log by its numeric id, such as the one UploadLogFile gives;
// Location is optional.
struct TaskLogReference {
    int ID = 0;
    std::optional<std::string> Location;

    bool operator==(const TaskLogReference&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"ID", &TaskLogReference::ID}, Field{"Location", &TaskLogReference::Location});
    }
};

// An issue attached to a record; the defaulted equality compares every member, Data included.
struct Issue {
    std::string Type;
    std::string Category;
    std::string Message;
    std::optional<bool> IsInfrastructureIssue;
    std::map<std::string, std::string> Data;

    bool operator==(const Issue&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Type", &Issue::Type}, Field{"Category", &Issue::Category},
                               Field{"Message", &Issue::Message},
                               Field{"IsInfrastructureIssue", &Issue::IsInfrastructureIssue},
                               Field{"Data", &Issue::Data});
    }
};

// An earlier attempt of a record; the runner sends them as empty objects.
struct PreviousAttempt {
    bool operator==(const PreviousAttempt&) const = default;
    static constexpr auto JSONFields() { return std::tuple<>(); }
};

// One timeline entry as sent inside the records wrapper. Its timestamps are texts from the
// runner's time formatter. Optional members stay unset until a state change or the caller fills
// them.
struct TimelineRecord {
    std::string ID;
    std::string TimelineID;
    std::string ParentID;
    std::string Type;
    std::string Name;
    std::string RefName;
    std::string StartTime;
    // Unset on creation, set by Complete, and reset again by Start.
    std::optional<std::string> FinishTime;
    std::optional<std::string> CurrentOperation;
    // Start sets 0 and Complete sets 100; no shown code writes values in between.
    std::int32_t PercentComplete = 0;
    std::string State;
    // Only Complete sets it; Start leaves an earlier result in place.
    std::optional<std::string> Result;
    std::optional<std::string> ResultCode;
    std::int32_t ChangeID = 0;
    // Each state change sets this to the same instant as StartTime or FinishTime, and creation
    // sets it too.
    std::string LastModified;
    std::string WorkerName;
    std::int32_t Order = 0;
    // Unset on entries made by CreateTimelineEntry.
    std::optional<TaskLogReference> Log;
    std::optional<TimeLineReference> Details;
    int ErrorCount = 0;
    int WarningCount = 0;
    int NoticeCount = 0;
    std::vector<protocol::Issue> Issues;
    std::string Location;
    std::int32_t Attempt = 0;
    std::optional<std::string> Identifier;
    std::string AgentPlatform;
    std::vector<PreviousAttempt> PreviousAttempts;
    std::map<std::string, VariableValue> Variables;

    // In progress from now on.
    void Start();
    // Completed now with the result.
    void Complete(std::string_view result);

    // Lists every member with its JSON name; a member left out here would be neither sent nor
    // read. No entry is marked kOmitEmpty, unlike TaskLog's LineCount.
    static constexpr auto JSONFields() {
        using R = TimelineRecord;
        return std::make_tuple(Field{"ID", &R::ID}, Field{"TimelineID", &R::TimelineID},
                               Field{"ParentID", &R::ParentID}, Field{"Type", &R::Type}, Field{"Name", &R::Name},
                               Field{"RefName", &R::RefName}, Field{"StartTime", &R::StartTime},
                               Field{"FinishTime", &R::FinishTime}, Field{"CurrentOperation", &R::CurrentOperation},
                               Field{"PercentComplete", &R::PercentComplete}, Field{"State", &R::State},
                               Field{"Result", &R::Result}, Field{"ResultCode", &R::ResultCode},
                               Field{"ChangeID", &R::ChangeID}, Field{"LastModified", &R::LastModified},
                               Field{"WorkerName", &R::WorkerName}, Field{"Order", &R::Order}, Field{"Log", &R::Log},
                               Field{"Details", &R::Details}, Field{"ErrorCount", &R::ErrorCount},
                               Field{"WarningCount", &R::WarningCount}, Field{"NoticeCount", &R::NoticeCount},
                               Field{"Issues", &R::Issues}, Field{"Location", &R::Location},
                               Field{"Attempt", &R::Attempt}, Field{"Identifier", &R::Identifier},
                               Field{"AgentPlatform", &R::AgentPlatform},
                               Field{"PreviousAttempts", &R::PreviousAttempts}, Field{"Variables", &R::Variables});
    }
};

// The envelope that UpdateTimeLine sends. Count is not derived from Value, so the caller sets
// both.
struct TimelineRecordWrapper {
    std::int64_t Count = 0;
    std::vector<TimelineRecord> Value;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Count", &TimelineRecordWrapper::Count},
                               Field{"Value", &TimelineRecordWrapper::Value});
    }
};

// A pending step record below parentID, with a new random id.
TimelineRecord CreateTimelineEntry(std::string_view parentID, std::string_view refName, std::string_view name);

}  // namespace skerrow::protocol
