// What a runner reports of a job, below
// "/tenant/{tenant}/_apis/distributedtask/{scopeIdentifier}/hubs/{hubName}/plans/{planId}":
//
//   PATCH .../timelines/{timelineId}/records          {Count, Value: [records]}: stored by record id,
//                                                     the latest kept; answers the timeline's records
//   POST  .../logs                                    a log record; answers it with its new ID
//   POST  .../logs/{logId}                            raw text (octet stream) appended to the log
//   POST  .../timelines/{timelineId}/records/{recordId}/feed
//                                                     console lines {Count, Value, StepID, StartLine}
//   POST  .../events                                  a job event; "JobCompleted" finishes the job
//
// Calls carry a bearer token good for the tenant. One body may hold at most
// kMaxJobCallBody bytes; a job and all jobs keep at most what JobStore allows.
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "common/json_boost.h"
#include "common/strings.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/api/scope.h"
#include "devservice/api/service_definitions.h"
#include "protocol/service_calls.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

// The largest body a job call stores.
constexpr std::size_t kMaxJobCallBody = 8 * 1024 * 1024;

// The {Count, Value} envelope of timeline records. It decodes the PATCH body and is marshaled back
// as the answer. Value entries stay Raw, so each record's JSON is kept as the runner sent it. An
// incoming Count is not compared with Value; the answer sets it from what the store returns.
struct RecordWrapper {
    std::int64_t Count = 0;
    std::vector<Raw> Value;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Count", &RecordWrapper::Count}, Field{"Value", &RecordWrapper::Value});
    }
};

// Read from each record's own raw text only to get the key the store files the record under.
struct RecordID {
    std::string ID;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"ID", &RecordID::ID}); }
};

// Decoded only to check that a console-line body has this shape. What gets stored is the trimmed
// raw body, not this struct.
struct LineBatch {
    std::int64_t Count = 0;
    std::vector<std::string> Value;
    std::string StepID;
    std::optional<std::int64_t> StartLine;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Count", &LineBatch::Count}, Field{"Value", &LineBatch::Value},
                               Field{"StepID", &LineBatch::StepID}, Field{"StartLine", &LineBatch::StartLine});
    }
};

// Only Name, Result and Outputs are passed on from a decoded event. The whole event is stored as
// raw text.
struct JobEvent {
    std::string Name;
    std::string JobID;
    std::int64_t RequestID = 0;
    std::string Result;
    Raw Outputs;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Name", &JobEvent::Name}, Field{"JobID", &JobEvent::JobID},
                               Field{"RequestID", &JobEvent::RequestID}, Field{"Result", &JobEvent::Result},
                               Field{"Outputs", &JobEvent::Outputs});
    }
};

// The plan of a job call, or the refusal: a token good for the tenant and a
// body within bounds.
std::expected<PlanKey, Response> jobCall(const JobRouteStores& stores, const Request& request,
                                         const Captures& captures) {
    // Every route added in AddJobRoutes captures scopeIdentifier, hubName and planId, so these
    // finds rely on those patterns. If a name is dropped from a pattern, its find here
    // dereferences end().
    PlanKey plan{
        .Scope = ScopeOfTenant(captures.find("tenant")->second),
        .ScopeIdentifier = captures.find("scopeIdentifier")->second,
        .HubName = captures.find("hubName")->second,
        .PlanID = captures.find("planId")->second,
    };
    // Authorization is checked before size, so a caller with a bad token gets 401 even for an
    // oversized body.
    if (!AuthorizedForTenant(stores.tokens, stores.runners, request, plan.Scope)) {
        return std::unexpected(ClassicError(401, "UnauthorizedRequestException", "the bearer token is not valid"));
    }
    // The limit is 8 × 1024 × 1024 = 8,388,608 bytes. A body of exactly that size passes, and one
    // byte more is refused. Limits on what a job keeps in total come back later from the store as
    // JobRefusal::TooLarge.
    if (request.body.size() > kMaxJobCallBody) {
        return std::unexpected(ClassicError(413, "RequestContentTooLargeException",
                                            fmt::format("a job call's body may hold {} bytes", kMaxJobCallBody)));
    }
    return plan;
}

// The JSON body decoded into record, or the 400 answer naming what.
template <class Record>
std::expected<Record, Response> jsonBody(std::string_view body, std::string_view what) {
    // On a failed decode, the decoder's error is wrapped under "invalid " plus what, for example
    // "invalid timeline records", and answered as a 400 ArgumentException.
    Record record;
    if (auto status = common::json::Unmarshal(body, record); !status) {
        return std::unexpected(ClassicError(
            400, "ArgumentException", common::Error::Wrap(fmt::format("invalid {}", what), status.error()).Message()));
    }
    return record;
}

// Maps store refusals to classic error answers: TooLarge gives 413, and NotFound gives 404 for a
// missing log. Other, and any value the switch does not list, falls through to the 404 for a plan
// of another scope.
Response refused(JobRefusal refusal, const PlanKey& plan) {
    switch (refusal) {
    case JobRefusal::TooLarge:
        return ClassicError(413, "RequestContentTooLargeException",
                            fmt::format("plan {} would keep more than the service stores", plan.PlanID));
    case JobRefusal::NotFound:
        return ClassicError(404, "TaskLogNotFoundException", fmt::format("plan {} has no such log", plan.PlanID));
    case JobRefusal::Other: break;
    }
    return ClassicError(404, "TaskOrchestrationPlanNotFoundException",
                        fmt::format("plan {} belongs to another scope", plan.PlanID));
}

// Every record is decoded and checked for an ID before the store is called. One malformed record
// or one empty ID rejects the whole batch, and nothing of it is stored. Records are passed as (id,
// raw) pairs in body order. The answer is the list UpdateTimeline returns.
Response updateTimeline(const JobRouteStores& stores, const Request& request, const Captures& captures) {
    const auto plan = jobCall(stores, request, captures);
    if (!plan) return plan.error();
    const auto wrapper = jsonBody<RecordWrapper>(request.body, "timeline records");
    if (!wrapper) return wrapper.error();
    std::vector<std::pair<std::string, Raw>> records;
    for (const auto& record : wrapper->Value) {
        const auto id = jsonBody<RecordID>(record.text, "timeline record");
        if (!id) return id.error();
        // An empty ID cannot key a record, so it is refused here rather than passed to the store.
        if (id->ID.empty()) return ClassicError(400, "ArgumentException", "a timeline record has no ID");
        records.emplace_back(id->ID, record);
    }
    auto stored = stores.jobs.UpdateTimeline(*plan, captures.find("timelineId")->second, std::move(records));
    if (!stored) return refused(stored.error(), *plan);
    // Count is derived from the stored list: a timeline holding three records after the update
    // answers Count 3.
    return Response::JSON(200, common::json::Marshal(RecordWrapper{.Count = static_cast<std::int64_t>(stored->size()),
                                                                   .Value = std::move(*stored)}));
}

// The body is parsed generically, not into a struct, so every field the runner sent is kept. It is
// stored re-serialized from the parsed value, not as the original bytes. An array or scalar body
// is answered with 400.
Response createLog(const JobRouteStores& stores, const Request& request, const Captures& captures) {
    const auto plan = jobCall(stores, request, captures);
    if (!plan) return plan.error();
    auto record = common::json::ParseValue(request.body);
    if (!record || !record->is_object())
        return ClassicError(400, "ArgumentException", "the log record is not an object");
    const auto id = stores.jobs.CreateLog(*plan, Raw{boost::json::serialize(*record)});
    if (!id) return refused(id.error(), *plan);
    // The answer: the record with its ID, whatever the case of the key sent.
    boost::json::object answer;
    // Any key equal to "ID" ignoring case ("id", "Id", ...) is dropped. The answer then carries
    // exactly one ID: the one the store assigned.
    for (const auto& field : record->as_object()) {
        if (!common::EqualFold(field.key(), "ID")) answer.emplace(field.key(), field.value());
    }
    answer["ID"] = *id;
    return Response::JSON(200, boost::json::serialize(answer));
}

Response appendLog(const JobRouteStores& stores, const Request& request, const Captures& captures) {
    const auto plan = jobCall(stores, request, captures);
    if (!plan) return plan.error();
    // An unparsable logId is passed on as 0, which leaves it to the store to refuse.
    const auto id = ParseID(captures.find("logId")->second);
    // The body is appended as raw text and is never decoded as JSON.
    const auto appended = stores.jobs.AppendLog(*plan, id.value_or(0), request.body);
    if (!appended) return refused(appended.error(), *plan);
    return Response::NoContent();
}

Response appendLines(const JobRouteStores& stores, const Request& request, const Captures& captures) {
    const auto plan = jobCall(stores, request, captures);
    if (!plan) return plan.error();
    // The decoded batch is discarded; a body that does not decode as a LineBatch gets 400 before
    // anything is stored.
    if (const auto batch = jsonBody<LineBatch>(request.body, "console lines"); !batch) return batch.error();
    auto added = stores.jobs.AddLines(*plan, ConsoleLines{
                                                 .TimelineID = captures.find("timelineId")->second,
                                                 .RecordID = captures.find("recordId")->second,
                                                 .Batch = Raw{std::string(common::TrimSpace(request.body))},
                                             });
    if (!added) return refused(added.error(), *plan);
    return Response::NoContent();
}

Response addEvent(const JobRouteStores& stores, const Request& request, const Captures& captures) {
    const auto plan = jobCall(stores, request, captures);
    if (!plan) return plan.error();
    auto event = jsonBody<JobEvent>(request.body, "job event");
    if (!event) return event.error();
    // A Name is required because it is passed to the store apart from the raw event.
    if (event->Name.empty()) return ClassicError(400, "ArgumentException", "the job event has no Name");
    // Result and Outputs are moved out, since event is not read again after this call.
    auto added = stores.jobs.AddEvent(*plan, Raw{std::string(common::TrimSpace(request.body))}, event->Name,
                                      std::move(event->Result), std::move(event->Outputs));
    if (!added) return refused(added.error(), *plan);
    return Response::NoContent();
}

}  // namespace

void AddJobRoutes(Router& router, JobRouteStores stores) {
    // The router is captured by reference only for these registration calls. Each handler copies
    // stores, so the added routes do not depend on this function's frame.
    const auto route = [&router, stores](std::string method, const std::string& pattern, auto handler) {
        router.Add(std::move(method), pattern, [stores, handler](const Request& request, const Captures& captures) {
            return handler(stores, request, captures);
        });
    };
    route("PATCH", TenantRoutePattern(protocol::kTimelines.ID, {"scopeIdentifier", "hubName", "planId", "timelineId"}),
          updateTimeline);
    route("POST", TenantRoutePattern(protocol::kLogs.ID, {"scopeIdentifier", "hubName", "planId"}), createLog);
    // This route shares kLogs with createLog's route; the two are told apart only by the extra
    // logId capture.
    route("POST", TenantRoutePattern(protocol::kLogs.ID, {"scopeIdentifier", "hubName", "planId", "logId"}), appendLog);
    route("POST",
          TenantRoutePattern(protocol::kConsoleLines.ID,
                             {"scopeIdentifier", "hubName", "planId", "timelineId", "recordId"}),
          appendLines);
    route("POST", TenantRoutePattern(protocol::kJobEvents.ID, {"scopeIdentifier", "hubName", "planId"}), addEvent);
}

}  // namespace skerrow::devservice
