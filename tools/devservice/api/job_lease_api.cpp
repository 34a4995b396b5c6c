// Classic job acquisition and lease renewal below "/tenant/{tenant}":
//
//   GET   .../_apis/distributedtask/acquirejob/{messageId}   the job message queued under that
//         runner request id, raw; "job assignment is invalid" (404) when the id is unknown, the
//         job was queued for another runner or is over
//   PATCH .../_apis/distributedtask/pools/{poolId}/jobrequests/{requestId}?lockToken=...
//         {"RequestID"} (the same id as the path) → {"requestId", "lockedUntil"}: the lease
//         extended by kJobLeaseLength
//
// Both carry the OAuth access token of the runner the job was queued for.
#include "common/json.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/api/scope.h"
#include "devservice/api/service_definitions.h"
#include "protocol/service_calls.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

struct RenewAgent {
    std::int64_t RequestID = 0;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"RequestID", &RenewAgent::RequestID}); }
};

struct JobLease {
    std::int64_t RequestID = 0;
    std::string LockedUntil;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"requestId", &JobLease::RequestID}, Field{"lockedUntil", &JobLease::LockedUntil});
    }
};

// The runner of the call, which must belong to the tenant's scope.
std::expected<RunnerRecord, Response> runnerOfTenant(const LeaseRouteStores& stores, const Request& request,
                                                     const Captures& captures) {
    auto runner = RunnerOfRequest(stores.tokens, stores.runners, request);
    if (!runner || runner->scope != ScopeOfTenant(captures.find("tenant")->second)) {
        return std::unexpected(ClassicError(401, "UnauthorizedRequestException", "the bearer token is not valid"));
    }
    return *runner;
}

Response acquire(const LeaseRouteStores& stores, const Request& request, const Captures& captures) {
    const auto runner = runnerOfTenant(stores, request, captures);
    if (!runner) return runner.error();
    auto message = stores.assignments.Acquire(captures.find("messageId")->second, runner->agent.ID);
    if (!message) return ClassicError(404, "TaskAgentJobNotFoundException", std::string(kInvalidAssignment));
    return Response::JSON(200, std::move(*message));
}

Response renew(const LeaseRouteStores& stores, const Request& request, const Captures& captures) {
    const auto runner = runnerOfTenant(stores, request, captures);
    if (!runner) return runner.error();
    if (!request.Query("lockToken")) return ClassicError(400, "ArgumentException", "lockToken is required");
    const auto requestID = ParseID(captures.find("requestId")->second);
    const auto body = DecodeBody<RenewAgent>(request);
    if (!body) return body.error();
    if (!requestID || body->RequestID != *requestID) {
        return ClassicError(400, "ArgumentException", "the body's RequestID is not the path's request id");
    }
    auto lockedUntil = stores.assignments.RenewRequest(*requestID, runner->agent.ID);
    if (!lockedUntil) {
        return ClassicError(404, "TaskAgentJobNotFoundException",
                            fmt::format("no running job has the request id {}", *requestID));
    }
    return Response::JSON(200, common::json::Marshal(JobLease{*requestID, std::move(*lockedUntil)}));
}

}  // namespace

void AddJobLeaseRoutes(Router& router, LeaseRouteStores stores) {
    router.Add("GET", TenantRoutePattern(protocol::kAcquireJob.ID, {"messageId"}),
               [stores](const Request& request, const Captures& captures) {
                   return acquire(stores, request, captures);
               });
    router.Add("PATCH", TenantRoutePattern(protocol::kRenewJob.ID, {"poolId", "requestId"}),
               [stores](const Request& request, const Captures& captures) { return renew(stores, request, captures); });
}

}  // namespace skerrow::devservice
