/*
 * Sends a job's timeline updates, log uploads, console lines and completion event over the
 * connection. Each one is a request to a named resource, with route values built from the job's
 * plan. planRoute maps the plan's scope, plan id and plan type (sent as "hubName") into route
 * values, and timelineRoute adds the timeline id. UploadLogFile is the only two-step call: it
 * creates the log record first and needs the id from that answer before it can post the content.
 */
#include "protocol/timeline_calls.h"

#include <chrono>

#include "common/time_format.h"
#include "common/uuid.h"
#include "protocol/wire.h"

namespace skerrow::protocol {

namespace {

RouteValues planRoute(const TaskOrchestrationPlanReference& plan) {
    return {{"scopeIdentifier", plan.ScopeIdentifier}, {"planId", plan.PlanID}, {"hubName", plan.PlanType}};
}

RouteValues timelineRoute(const AgentJobRequestMessage& jobRequest, std::string_view timelineID) {
    // A job request without a plan falls back to a default-constructed reference, so the route
    // carries that reference's empty fields instead of failing.
    auto route = planRoute(jobRequest.Plan.value_or(TaskOrchestrationPlanReference{}));
    route["timelineId"] = std::string(timelineID);
    return route;
}

}  // namespace

common::Status UpdateTimeLine(VssConnection& connection, std::string_view timelineID,
                              const AgentJobRequestMessage& jobRequest, const TimelineRecordWrapper& records) {
    return connection.Request(kTimelines, "PATCH", timelineRoute(jobRequest, timelineID), {}, JSONBody(records),
                              ResponseTarget{});
}

common::Result<int> UploadLogFile(VssConnection& connection, std::string_view timelineID,
                                  const AgentJobRequestMessage& jobRequest, const RequestBody& content) {
    TaskLog log;
    log.Path = "logs/" + common::NewUUID();
    log.CreatedOn = common::FormatTimeSeven(std::chrono::system_clock::now());
    log.LastChangedOn = log.CreatedOn;
    auto route = timelineRoute(jobRequest, timelineID);
    // The answer is decoded back into log, which is how the service-assigned ID reaches the next
    // step; if this request fails, no content is sent.
    if (auto status = connection.Request(kLogs, "POST", route, {}, JSONBody(log), DecodeInto(log)); !status) {
        return common::Fail(status.error());
    }
    // The content goes to the same logs resource, now addressed by the new log's id; a failure
    // here is still reported even though the log record already exists.
    route["logId"] = std::to_string(log.ID);
    auto status = connection.Request(kLogs, "POST", route, {}, content, ResponseTarget{});
    if (!status) return common::Fail(status.error());
    return log.ID;
}

common::Status SendLogLines(VssConnection& connection, const TaskOrchestrationPlanReference& plan,
                            std::string_view timelineID, const TimelineRecordFeedLinesWrapper& lines) {
    auto route = planRoute(plan);
    route["timelineId"] = std::string(timelineID);
    route["recordId"] = lines.StepID;
    return connection.Request(kConsoleLines, "POST", route, {}, JSONBody(lines), ResponseTarget{});
}

common::Status FinishJob(VssConnection& connection, const JobEvent& event, const TaskOrchestrationPlanReference& plan) {
    return connection.Request(kJobEvents, "POST", planRoute(plan), {}, JSONBody(event), ResponseTarget{});
}

}  // namespace skerrow::protocol
