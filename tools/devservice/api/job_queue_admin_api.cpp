// The admin API that queues a job for a runner:
//
//   POST /_admin/runners/{name}/jobs   {"message": <job message>, "kind": "classic" (default) or
//        "run_service", "results": bool, "live_feed": bool (default true)} → {"plan_id",
//        "job_id", "request_id", "runner_request_id", "message_id"}
//
// The service fills in what it owns: "Plan" (a new plan id, a scope identifier, hub
// "actions"), "Timeline", "JobID" (kept when the message has one), "RequestID",
// "MessageType", and the "SystemVssConnection" endpoint: the runner's tenant with a
// fresh service token of the runner's scope as its "AccessToken" and, unless
// "live_feed" is false, the job's live feed (ws:// or wss://) as its data entry
// "FeedStreamUrl"; the feed takes only that token. With "results" the
// variable "system.github.results_endpoint" names the results service; a run-service
// job's "system.github.launch_endpoint" names the launch service that resolves its
// actions (action_api.cpp). The job is
// kept for acquisition under its runner request id and queued for the runner: a
// classic job as a "PipelineAgentJobRequest" carrying the message, encrypted under the
// session key; a run-service job as a "RunnerJobRequest" whose body names the run
// service, {"id", "runner_request_id", "run_service_url"}.
#include <algorithm>

#include <boost/json/serialize.hpp>

#include "common/json_boost.h"
#include "common/strings.h"
#include "common/uuid.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "protocol/task_agent_message.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

constexpr std::string_view kSystemConnection = "SystemVssConnection";
constexpr std::string_view kResultsVariable = "system.github.results_endpoint";
constexpr std::string_view kLaunchVariable = "system.github.launch_endpoint";

struct QueueJobRequest {
    common::json::Raw Message;
    std::string Kind = "classic";
    bool Results = false;
    bool LiveFeed = true;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"message", &QueueJobRequest::Message}, Field{"kind", &QueueJobRequest::Kind},
                               Field{"results", &QueueJobRequest::Results},
                               Field{"live_feed", &QueueJobRequest::LiveFeed});
    }
};

struct JobQueued {
    std::string PlanID;
    std::string JobID;
    std::int64_t RequestID = 0;
    std::string RunnerRequestID;
    std::int64_t MessageID = 0;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"plan_id", &JobQueued::PlanID}, Field{"job_id", &JobQueued::JobID},
                               Field{"request_id", &JobQueued::RequestID},
                               Field{"runner_request_id", &JobQueued::RunnerRequestID},
                               Field{"message_id", &JobQueued::MessageID});
    }
};

// The object under key, made (or replacing what is not an object) when needed.
boost::json::object& objectAt(boost::json::object& parent, std::string_view key) {
    auto& value = parent[key];
    if (!value.is_object()) value = boost::json::object();
    return value.as_object();
}

// The message's endpoints with the job's "SystemVssConnection" in place of any
// sent; an empty feed URL leaves "FeedStreamUrl" out.
void setSystemConnection(boost::json::object& message, std::string url, std::string token, std::string feedURL) {
    auto& resources = objectAt(message, "Resources");
    auto& endpoints = resources["Endpoints"];
    if (!endpoints.is_array()) endpoints = boost::json::array();
    auto& list = endpoints.as_array();
    const auto system = [](const boost::json::value& endpoint) {
        const auto* name = endpoint.is_object() ? endpoint.as_object().if_contains("Name") : nullptr;
        return name && name->is_string() && common::EqualFold(name->as_string(), kSystemConnection);
    };
    list.erase(std::remove_if(list.begin(), list.end(), system), list.end());
    boost::json::object data;
    if (!feedURL.empty()) data["FeedStreamUrl"] = std::move(feedURL);
    list.push_back(boost::json::object{
        {"Name", kSystemConnection},
        {"URL", std::move(url)},
        {"Authorization", boost::json::object{{"Scheme", "OAuth"},
                                              {"Parameters", boost::json::object{{"AccessToken", std::move(token)}}}}},
        {"Data", std::move(data)},
        {"IsShared", false},
        {"IsReady", true},
    });
}

Response queueJob(const JobQueueAdminRouteStores& stores, const Request& request, const Captures& captures) {
    const auto runner = LiveRunnerNamed(stores.runners, captures.find("name")->second);
    if (!runner) return runner.error();
    const auto body = DecodeBody<QueueJobRequest>(request);
    if (!body) return body.error();
    if (body->Kind != "classic" && body->Kind != "run_service") {
        return Response::Message(400, "kind is \"classic\" or \"run_service\"");
    }
    const bool classic = body->Kind == "classic";
    auto parsed = common::json::ParseValue(body->Message.text);
    if (!parsed || !parsed->is_object()) return Response::Message(400, "message is a JSON object");
    auto& message = parsed->as_object();

    JobQueued queued{.PlanID = common::NewUUID(),
                     .JobID = {},
                     .RequestID = stores.assignments.NextRequestID(),
                     .RunnerRequestID = common::NewUUID(),
                     .MessageID = 0};
    if (const auto* id = message.if_contains("JobID"); id && id->is_string() && !id->as_string().empty()) {
        queued.JobID = std::string(id->as_string());
    } else {
        queued.JobID = common::NewUUID();
    }
    const auto scopeIdentifier = common::NewUUID();
    message["Plan"] = boost::json::object{{"ScopeIdentifier", scopeIdentifier},
                                          {"PlanID", queued.PlanID},
                                          {"PlanType", kPlanType},
                                          {"Version", 1}};
    message["Timeline"] = boost::json::object{{"ID", common::NewUUID()}, {"ChangeID", 1}, {"Location", nullptr}};
    message["JobID"] = queued.JobID;
    message["RequestID"] = queued.RequestID;
    const auto messageType = classic ? protocol::kPipelineAgentJobRequest : protocol::kRunnerJobRequest;
    message["MessageType"] = messageType;
    auto jobToken = stores.tokens.Issue(TokenKind::Service, runner->scope).token;
    setSystemConnection(message, TenantURL(request, runner->scope), jobToken,
                        body->LiveFeed ? FeedURL(request, queued.PlanID, queued.JobID) : std::string());
    if (body->Results) {
        auto& variables = objectAt(message, "Variables");
        variables[kResultsVariable] = boost::json::object{{"Value", ResultsURL(request)}, {"IsSecret", false}};
    }
    if (!classic) {
        objectAt(message, "Variables")[kLaunchVariable] =
            boost::json::object{{"Value", request.baseURL + std::string(kLaunchPath)}, {"IsSecret", false}};
    }

    auto text = boost::json::serialize(message);
    stores.assignments.Add(JobAssignment{.RequestID = queued.RequestID,
                                         .RunnerRequestID = queued.RunnerRequestID,
                                         .PlanID = queued.PlanID,
                                         .JobID = queued.JobID,
                                         .Scope = runner->scope,
                                         .Kind = body->Kind,
                                         .RunnerID = runner->agent.ID,
                                         .Message = text,
                                         .Acquired = false,
                                         .Renewals = 0,
                                         .LockedUntil = {},
                                         .Completed = false,
                                         .Completion = {},
                                         .ScopeIdentifier = scopeIdentifier,
                                         .JobToken = std::move(jobToken)});
    auto queuedBody = classic ? std::move(text)
                              : common::json::Marshal(protocol::RunnerJobRequestRef{
                                    .ID = queued.RunnerRequestID,
                                    .RunnerRequestID = queued.RunnerRequestID,
                                    .RunServiceURL = request.baseURL + std::string(kRunServicePath),
                                    .BillingOwnerID = {}});
    queued.MessageID = stores.queues.Enqueue(runner->agent.ID, QueuedMessage{.MessageType = std::string(messageType),
                                                                             .Body = std::move(queuedBody),
                                                                             .Encrypt = classic,
                                                                             .IV = {}});
    return Response::JSON(200, common::json::Marshal(queued));
}

}  // namespace

void AddJobQueueAdminRoutes(Router& router, JobQueueAdminRouteStores stores) {
    AddAdminRoute(router, "POST", "/_admin/runners/{name}/jobs",
                  [stores](const Request& request, const Captures& captures) {
                      return queueJob(stores, request, captures);
                  });
}

}  // namespace skerrow::devservice
