// The live console feed, one WebSocket per job queued through the admin API
// (the "FeedStreamUrl" of its "SystemVssConnection"):
//
//   GET /_feed/{planId}/{jobId}   upgraded to a WebSocket that takes text messages
//        {"Count", "Value", "StepID", "StartLine"}; each is kept under its record
//        (StepID) and shown as the job's "live_lines"
//
// The upgrade carries "Authorization: Bearer <token>" with the access token the
// service gave the job's "SystemVssConnection" (401 otherwise, or once it has
// expired); a job the service did not queue gets 404. A message that is not such
// a batch, or that the job's bounds refuse, is logged and not kept. Injected
// faults on the path refuse upgrades; with the config's "feed_drop_after" N, a
// connection is dropped without a close frame once it has brought N messages.
// How each connection ended is kept as the job's "feed_closes" ({"code",
// "reason"}; 1006 for a connection that ended without a close frame).
#include <algorithm>

#include "common/json.h"
#include "common/log.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "protocol/timeline_calls.h"

namespace skerrow::devservice {

namespace {

// The job the feed's path names and its sender checked, or the refusal.
std::expected<PlanKey, Response> feedJob(const FeedRouteStores& stores, const Request& request,
                                         const Captures& captures) {
    const auto& planID = captures.find("planId")->second;
    const auto& jobID = captures.find("jobId")->second;
    const auto assignments = stores.assignments.OfPlan(planID);
    const auto job = std::ranges::find(assignments, jobID, &JobAssignment::JobID);
    if (job == assignments.end()) {
        return std::unexpected(Response::Message(404, fmt::format("plan {} has no job {}", planID, jobID)));
    }
    const auto token = request.Credential("Bearer");
    if (!token || *token != job->JobToken || !stores.tokens.Find(TokenKind::Service, *token)) {
        return std::unexpected(ClassicError(401, "UnauthorizedRequestException", "the bearer token is not valid"));
    }
    return PlanKey{.Scope = job->Scope,
                   .ScopeIdentifier = job->ScopeIdentifier,
                   .HubName = std::string(kPlanType),
                   .PlanID = planID};
}

// Keeps one message of the feed, or logs why not.
void keep(const FeedRouteStores& stores, const PlanKey& plan, std::string_view message) {
    protocol::TimelineRecordFeedLinesWrapper batch;
    if (auto decoded = common::json::Unmarshal(message, batch); !decoded) {
        common::log::Default().Warnf("live feed of plan {}: not a batch of lines: {}", plan.PlanID, decoded.error());
    } else if (batch.StepID.empty()) {
        common::log::Default().Warnf("live feed of plan {}: a batch without StepID", plan.PlanID);
    } else if (!stores.jobs.AddLiveLines(plan, batch.StepID, Raw{std::string(message)})) {
        common::log::Default().Warnf("live feed of plan {}: the job keeps no more", plan.PlanID);
    }
}

}  // namespace

void AddFeedRoutes(Router& router, FeedRouteStores stores) {
    router.AddFeed(std::string(kFeedPath) + "/{planId}/{jobId}",
                   [stores](const Request& request, const Captures& captures) -> std::expected<FeedReceiver, Response> {
                       auto plan = feedJob(stores, request, captures);
                       if (!plan) return std::unexpected(std::move(plan.error()));
                       const auto dropAfter = stores.config.Get().FeedDropAfter;
                       return FeedReceiver{
                           .Message =
                               [stores, plan = *plan, dropAfter,
                                received = std::int64_t{0}](std::string_view message) mutable {
                                   keep(stores, plan, message);
                                   return dropAfter == 0 || ++received < dropAfter;
                               },
                           .Closed =
                               [stores, plan = *plan](int code, std::string_view reason) {
                                   if (!stores.jobs.AddFeedClose(plan, FeedClose{code, std::string(reason)})) {
                                       common::log::Default().Warnf("live feed of plan {}: the job keeps no more",
                                                                    plan.PlanID);
                                   }
                               },
                       };
                   });
}

}  // namespace skerrow::devservice
