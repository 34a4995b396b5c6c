// The run service below "/_runservice", which runners reach by the URL of a
// "RunnerJobRequest":
//
//   POST /_runservice/acquirejob   {"streamId", "jobMessageId", "billingOwnerId"} → the job message
//        queued under "jobMessageId", raw; 404 "job assignment is invalid" when the id is
//        unknown, the job was queued for another runner or is over. Carries the OAuth access
//        token of the runner the job was queued for.
//   POST /_runservice/renewjob     {"planId", "jobId"} → {"lockedUntil"}: the lease extended by
//        kJobLeaseLength; 404 for a job that is unknown or over
//   POST /_runservice/completejob  {"planId", "jobId", "conclusion", "outputs", "stepResults",
//        "annotations", "billingOwnerId", ...} → 204: the body stored, the job over; 409 when it
//        already is. The worker posts it below its job connection's URL, so
//        /tenant/{tenant}/completejob answers the same.
//
// renewjob and completejob carry a bearer token good for the job's scope:
// the job's own (the "SystemVssConnection" access token) or the access token
// of one of the scope's runners.
#include "common/json.h"
#include "common/strings.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

// The largest completion body the service keeps.
constexpr std::size_t kMaxCompletionBody = 4 * 1024 * 1024;

struct AcquireJobRequest {
    std::string StreamID;
    std::string JobMessageID;
    std::string BillingOwnerID;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"streamId", &AcquireJobRequest::StreamID},
                               Field{"jobMessageId", &AcquireJobRequest::JobMessageID},
                               Field{"billingOwnerId", &AcquireJobRequest::BillingOwnerID});
    }
};

struct JobOfPlan {
    std::string PlanID;
    std::string JobID;
    std::string Conclusion;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"planId", &JobOfPlan::PlanID}, Field{"jobId", &JobOfPlan::JobID},
                               Field{"conclusion", &JobOfPlan::Conclusion});
    }
};

struct RenewJobResponse {
    std::string LockedUntil;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"lockedUntil", &RenewJobResponse::LockedUntil}); }
};

Response unauthorized() { return ClassicError(401, "UnauthorizedRequestException", "the bearer token is not valid"); }

Response unknownJob(const JobOfPlan& job) {
    return ClassicError(404, "TaskOrchestrationJobNotFoundException",
                        fmt::format("plan {} has no running job {}", job.PlanID, job.JobID));
}

Response acquire(const LeaseRouteStores& stores, const Request& request) {
    const auto runner = RunnerOfRequest(stores.tokens, stores.runners, request);
    if (!runner) return unauthorized();
    const auto body = DecodeBody<AcquireJobRequest>(request);
    if (!body) return body.error();
    auto message = stores.assignments.Acquire(body->JobMessageID, runner->agent.ID);
    if (!message) return ClassicError(404, "TaskAgentJobNotFoundException", std::string(kInvalidAssignment));
    return Response::JSON(200, std::move(*message));
}

Response renew(const LeaseRouteStores& stores, const Request& request) {
    const auto body = DecodeBody<JobOfPlan>(request);
    if (!body) return body.error();
    const auto scope = stores.assignments.ScopeOf(body->PlanID, body->JobID);
    if (!scope) return unknownJob(*body);
    if (!AuthorizedForTenant(stores.tokens, stores.runners, request, *scope)) return unauthorized();
    auto lease = stores.assignments.Renew(body->PlanID, body->JobID);
    if (!lease) return unknownJob(*body);
    return Response::JSON(200, common::json::Marshal(RenewJobResponse{std::move(lease->second)}));
}

Response complete(const LeaseRouteStores& stores, const Request& request) {
    if (request.body.size() > kMaxCompletionBody) {
        return ClassicError(413, "RequestContentTooLargeException",
                            fmt::format("a completion may hold {} bytes", kMaxCompletionBody));
    }
    const auto body = DecodeBody<JobOfPlan>(request);
    if (!body) return body.error();
    if (body->Conclusion.empty()) return ClassicError(400, "ArgumentException", "conclusion is required");
    const auto scope = stores.assignments.ScopeOf(body->PlanID, body->JobID);
    if (!scope) {
        if (scope.error() == AssignmentRefusal::Completed) {
            return ClassicError(409, "InvalidOperationException", fmt::format("job {} is over", body->JobID));
        }
        return unknownJob(*body);
    }
    if (!AuthorizedForTenant(stores.tokens, stores.runners, request, *scope)) return unauthorized();
    auto done = stores.assignments.Complete(body->PlanID, body->JobID,
                                            common::json::Raw{std::string(common::TrimSpace(request.body))});
    if (!done) return ClassicError(409, "InvalidOperationException", fmt::format("job {} is over", body->JobID));
    return Response::NoContent();
}

}  // namespace

void AddRunServiceRoutes(Router& router, LeaseRouteStores stores) {
    const std::string base(kRunServicePath);
    router.Add("POST", base + "/acquirejob",
               [stores](const Request& request, const Captures&) { return acquire(stores, request); });
    router.Add("POST", base + "/renewjob",
               [stores](const Request& request, const Captures&) { return renew(stores, request); });
    for (const auto& path : {base + "/completejob", std::string("/tenant/{tenant}/completejob")}) {
        router.Add("POST", path,
                   [stores](const Request& request, const Captures&) { return complete(stores, request); });
    }
}

}  // namespace skerrow::devservice
