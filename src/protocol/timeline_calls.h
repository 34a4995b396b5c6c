// The classic calls that carry a job's progress and end: timeline updates,
// log uploads, live console lines and the job-completed event.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_fields.h"
#include "protocol/job_request_message.h"
#include "protocol/timeline_record.h"
#include "protocol/vss_connection.h"

namespace skerrow::protocol {

struct TaskLog {
    int ID = 0;
    std::optional<std::string> Location;
    std::optional<std::string> IndexLocation;
    std::string Path;
    std::optional<std::int64_t> LineCount;
    std::string CreatedOn;
    std::string LastChangedOn;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"ID", &TaskLog::ID}, Field{"Location", &TaskLog::Location},
                               Field{"IndexLocation", &TaskLog::IndexLocation}, Field{"Path", &TaskLog::Path},
                               Field{"LineCount", &TaskLog::LineCount, kOmitEmpty},
                               Field{"CreatedOn", &TaskLog::CreatedOn},
                               Field{"LastChangedOn", &TaskLog::LastChangedOn});
    }
};

// A batch of console lines of one record.
struct TimelineRecordFeedLinesWrapper {
    std::int64_t Count = 0;
    std::vector<std::string> Value;
    std::string StepID;
    std::optional<std::int64_t> StartLine;

    static constexpr auto JSONFields() {
        using W = TimelineRecordFeedLinesWrapper;
        return std::make_tuple(Field{"Count", &W::Count}, Field{"Value", &W::Value}, Field{"StepID", &W::StepID},
                               Field{"StartLine", &W::StartLine});
    }
};

inline constexpr std::string_view kJobCompleted = "JobCompleted";

struct JobEvent {
    std::string Name{kJobCompleted};
    std::string JobID;
    std::int64_t RequestID = 0;
    std::string Result;
    std::map<std::string, VariableValue> Outputs;
    std::optional<ActionsEnvironmentReference> ActionsEnvironment;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Name", &JobEvent::Name}, Field{"JobID", &JobEvent::JobID},
                               Field{"RequestID", &JobEvent::RequestID}, Field{"Result", &JobEvent::Result},
                               Field{"Outputs", &JobEvent::Outputs, kOmitEmpty},
                               Field{"ActionsEnvironment", &JobEvent::ActionsEnvironment, kOmitEmpty});
    }
};

// Replaces the records of the job's timeline with those of the wrapper.
common::Status UpdateTimeLine(VssConnection& connection, std::string_view timelineID,
                              const AgentJobRequestMessage& jobRequest, const TimelineRecordWrapper& records);
// Creates a log in the job's timeline and uploads content into it (raw
// bytes, possibly streamed); gives its id.
common::Result<int> UploadLogFile(VssConnection& connection, std::string_view timelineID,
                                  const AgentJobRequestMessage& jobRequest, const RequestBody& content);
// Appends live console lines to the record named by the batch's StepID.
common::Status SendLogLines(VssConnection& connection, const TaskOrchestrationPlanReference& plan,
                            std::string_view timelineID, const TimelineRecordFeedLinesWrapper& lines);
// Sends the job-completed event of the plan's job.
common::Status FinishJob(VssConnection& connection, const JobEvent& event, const TaskOrchestrationPlanReference& plan);

}  // namespace skerrow::protocol
