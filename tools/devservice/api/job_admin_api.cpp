// The admin API of what runners reported of their jobs:
//
//   GET /_admin/jobs            → {"count", "jobs": [{"plan_id", "scope", "finished", "result", "records",
//                                 "logs", "line_batches", "live_batches", "events", "stored_bytes"}]}
//   GET /_admin/jobs/{planId}   → {"plan_id", "scope", "scope_identifier", "hub_name", "finished",
//                                 "result", "outputs", "timelines": [{"timeline_id", "records": [...]}],
//                                 "logs": [{"id", "record", "text"}], "console_lines": [{"timeline_id",
//                                 "record_id", "batch"}], "live_lines": [{"record_id", "batches"}]
//                                 (what the live feed brought, per record), "feed_closes":
//                                 [{"code", "reason"}] (how its connections ended), "events": [...],
//                                 "stored_bytes"}; records, log records, line batches and events
//                                 as the runner sent them;
//                                 for a job queued through the admin API also "assignments":
//                                 [{"request_id", "runner_request_id", "job_id", "kind", "acquired",
//                                 "renewals", "locked_until", "completed", "completion"}], the
//                                 completion as the run service received it; and "results":
//                                 {"steps" (the latest step list), "step_updates", "metadata",
//                                 "blobs": [{"name", "text", "sealed"}], "stored_bytes"}, what
//                                 the results service received
#include "common/json_boost.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"

namespace skerrow::devservice {

namespace {

struct JobList {
    std::int64_t Count = 0;
    std::vector<JobSummary> Jobs;
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"count", &JobList::Count}, Field{"jobs", &JobList::Jobs});
    }
};

}  // namespace

void AddJobAdminRoutes(Router& router, JobAdminRouteStores stores) {
    AddAdminRoute(router, "GET", "/_admin/jobs", [stores](const Request&, const Captures&) {
        JobList list{.Count = 0, .Jobs = stores.jobs.Jobs()};
        list.Count = static_cast<std::int64_t>(list.Jobs.size());
        return Response::JSON(200, common::json::Marshal(list));
    });
    AddAdminRoute(router, "GET", "/_admin/jobs/{planId}", [stores](const Request&, const Captures& captures) {
        const auto& planID = captures.find("planId")->second;
        const auto job = stores.jobs.Job(planID);
        const auto assignments = stores.assignments.OfPlan(planID);
        const auto results = stores.results.Of(planID);
        if (!job && assignments.empty() && !results) {
            return Response::Message(404, fmt::format("no job has the plan {}", planID));
        }
        StoredJob stored;
        stored.PlanID = planID;
        boost::json::value answer;
        common::json::EncodeValue(job.value_or(std::move(stored)), answer);
        common::json::EncodeValue(assignments, answer.as_object()["assignments"]);
        if (results) common::json::EncodeValue(*results, answer.as_object()["results"]);
        return Response::JSON(200, common::json::Serialize(answer, 0));
    });
}

}  // namespace skerrow::devservice
