/*
 * Creates step records and moves a record through its states, stamping each change with the
 * current time from the shared time formatter.
 */
#include "protocol/timeline_record.h"

#include <chrono>

#include "common/time_format.h"
#include "common/uuid.h"

namespace skerrow::protocol {

namespace {

std::string now() { return common::FormatTimeSeven(std::chrono::system_clock::now()); }

}  // namespace

TimelineRecord CreateTimelineEntry(std::string_view parentID, std::string_view refName, std::string_view name) {
    TimelineRecord record;
    record.ID = common::NewUUID();
    record.ParentID = parentID;
    record.RefName = refName;
    record.Name = name;
    record.Type = "Task";
    record.WorkerName = kWorkerName;
    record.State = kRecordPending;
    record.LastModified = now();
    // Each new entry gets Order 1 whatever its siblings are.
    record.Order = 1;
    return record;
}

void TimelineRecord::Start() {
    PercentComplete = 0;
    State = kRecordInProgress;
    StartTime = now();
    LastModified = StartTime;
    // Clears any finish time, so a restarted record no longer looks finished.
    FinishTime.reset();
}

void TimelineRecord::Complete(std::string_view result) {
    PercentComplete = 100;
    State = kRecordCompleted;
    FinishTime = now();
    LastModified = *FinishTime;
    Result = std::string(result);
}

}  // namespace skerrow::protocol
