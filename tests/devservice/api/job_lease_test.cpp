// Jobs queued through the admin API: acquisition (classic and run service),
// lease renewal, completion and the read-back of what the service received.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "devservice/service_test.h"

namespace skerrow::devservice {
namespace {

// The endpoint sent here is replaced on acquisition and the variable "keep" passes through
// unchanged, as the first test checks.
constexpr std::string_view kJobMessage =
    R"({"JobID": "job-1", "JobDisplayName": "build", "Variables": {"keep": {"Value": "me"}},
        "Resources": {"Endpoints": [{"Name": "SystemVssConnection", "URL": "http://elsewhere"}]}})";

// Two runners with distinct keys let the tests check that a job queued for runner-1 is refused to
// runner-2.
class JobLeaseTest : public ServiceTest {
protected:
    void SetUp() override {
        runner_ = registerRunner("runner-1", key_);
        other_ = registerRunner("runner-2", otherKey_);
    }

    // Queues the job for runner-1; gives the admin API's answer.
    boost::json::value queue(std::string_view kind, bool results = false) {
        // fmt prints the bool as true or false, so "results" is a JSON boolean; the answer carries
        // plan_id, job_id, request_id and runner_request_id, which the helpers below read.
        const auto answer = call("POST", "/_admin/runners/runner-1/jobs", "",
                                 fmt::format(R"({{"message": {}, "kind": "{}", "results": {}}})", kJobMessage, kind,
                                             results));
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json(answer);
    }

    // The job message as the run service hands it to runner-1.
    boost::json::value acquire(const boost::json::value& queued) {
        // The runner_request_id fills both streamId and jobMessageId through the repeated {0}
        // argument.
        const auto answer = call("POST", "/_runservice/acquirejob", runner_.Authorization,
                                 fmt::format(R"({{"streamId": "{0}", "jobMessageId": "{0}"}})",
                                             text(queued.at("runner_request_id"))));
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json(answer);
    }

    // The job token is the AccessToken of the first endpoint, which after acquisition is the
    // replacement endpoint the service put there.
    static std::string jobToken(const boost::json::value& message) {
        return "Bearer " + text(message.at("Resources")
                                    .at("Endpoints")
                                    .at(0)
                                    .at("Authorization")
                                    .at("Parameters")
                                    .at("AccessToken"));
    }

    // The extra text is spliced in before the closing brace, so it must begin with a comma, e.g.
    // `, "conclusion": "succeeded"`.
    static std::string jobBody(const boost::json::value& queued, std::string_view extra = "") {
        return fmt::format(R"({{"planId": "{}", "jobId": "{}"{}}})", text(queued.at("plan_id")),
                           text(queued.at("job_id")), extra);
    }

    RegisteredRunner runner_;
    RegisteredRunner other_;
};

TEST_F(JobLeaseTest, RunServiceJobIsAcquiredRenewedAndCompleted) {
    const auto queued = queue("run_service", true);
    // Queuing a run-service job also places one message in runner-1's queue.
    EXPECT_EQ(json(call("GET", "/_admin/runners/runner-1/messages")).at("count").as_int64(), 1);

    const auto message = acquire(queued);
    EXPECT_EQ(text(message.at("MessageType")), "RunnerJobRequest");
    EXPECT_EQ(text(message.at("JobID")), "job-1");
    EXPECT_EQ(text(message.at("Plan").at("PlanID")), text(queued.at("plan_id")));
    EXPECT_EQ(text(message.at("Plan").at("PlanType")), "actions");
    EXPECT_EQ(message.at("RequestID").as_int64(), queued.at("request_id").as_int64());
    EXPECT_EQ(text(message.at("Variables").at("keep").at("Value")), "me");
    // Present because the job was queued with results set; it points at the service's own results
    // route.
    EXPECT_EQ(text(message.at("Variables").at("system.github.results_endpoint").at("Value")),
              std::string(kBase) + "/_results/");
    const auto& endpoints = message.at("Resources").at("Endpoints").as_array();
    ASSERT_EQ(endpoints.size(), 1u);  // the one sent is replaced
    // The replacement points at the service's base URL plus the tenant, not at the URL that was
    // sent.
    EXPECT_EQ(text(endpoints[0].at("URL")), std::string(kBase) + std::string(kTenant));

    // The job's token serves the job's tenant calls, the lease and the completion.
    const auto token = jobToken(message);
    // The hub is "actions" here and the scope identifier is read from the message, so the job's
    // tenant calls use what the service handed out.
    const auto plan = fmt::format("{}/_apis/distributedtask/{}/hubs/actions/plans/{}", kTenant,
                                  text(message.at("Plan").at("ScopeIdentifier")), text(queued.at("plan_id")));
    EXPECT_EQ(call("POST", plan + "/logs", token, "{}").status, 200);
    const auto renewed = call("POST", "/_runservice/renewjob", token, jobBody(queued));
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_FALSE(text(json(renewed).at("lockedUntil")).empty());

    const auto completion = jobBody(queued, R"(, "conclusion": "succeeded", "outputs": {"o": {"value": "1"}},
                                              "stepResults": [{"external_id": "s1", "conclusion": "success"}])");
    // Completion goes through the tenant route; the run-service route below then finds the job
    // completed and answers 409, so both routes act on the same assignment.
    const auto completed = call("POST", std::string(kTenant) + "/completejob", token, completion);
    EXPECT_EQ(completed.status, 204) << completed.body;
    EXPECT_EQ(call("POST", "/_runservice/completejob", token, completion).status, 409);
    // After completion the lease is gone and renewal answers 404.
    EXPECT_EQ(call("POST", "/_runservice/renewjob", token, jobBody(queued)).status, 404);

    const auto readBack = json(call("GET", fmt::format("/_admin/jobs/{}", text(queued.at("plan_id")))));
    const auto& assignment = readBack.at("assignments").at(0);
    EXPECT_TRUE(assignment.at("acquired").as_bool());
    // Only the successful renewal counts; the refused one after completion does not.
    EXPECT_EQ(assignment.at("renewals").as_int64(), 1);
    EXPECT_TRUE(assignment.at("completed").as_bool());
    EXPECT_EQ(text(assignment.at("completion").at("stepResults").at(0).at("external_id")), "s1");
}

TEST_F(JobLeaseTest, ClassicAcquisitionAndRenewal) {
    const auto queued = queue("classic");
    const auto requestID = queued.at("request_id").as_int64();
    // Classic acquisition is a GET with the runner_request_id in the path, answered with the
    // classic message type.
    const auto acquired = call("GET",
                               fmt::format("{}/_apis/distributedtask/acquirejob/{}", kTenant,
                                           text(queued.at("runner_request_id"))),
                               runner_.Authorization);
    ASSERT_EQ(acquired.status, 200) << acquired.body;
    EXPECT_EQ(text(json(acquired).at("MessageType")), "PipelineAgentJobRequest");

    // The lockToken parameter must be present, as the "no lock token" case shows; the renewal
    // answer echoes the request ID.
    const auto renewURL = [&](std::int64_t id) {
        return fmt::format(
            "{}/_apis/distributedtask/pools/1/jobrequests/{}?lockToken=00000000-0000-0000-0000-"
            "000000000000",
            kTenant, id);
    };
    const auto renewed = call("PATCH", renewURL(requestID), runner_.Authorization,
                              fmt::format(R"({{"RequestID": {}}})", requestID));
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(json(renewed).at("requestId").as_int64(), requestID);
    EXPECT_FALSE(text(json(renewed).at("lockedUntil")).empty());

    struct Case {
        std::string name;
        std::string authorization;
        std::string target;
        std::string body;
        int status;
    };
    // A job held by another runner and an unknown request both answer 404; a body naming a
    // different request than the path is a 400.
    const std::vector<Case> cases{
        {"another runner", other_.Authorization, renewURL(requestID), fmt::format(R"({{"RequestID": {}}})", requestID),
         404},
        {"no token", "", renewURL(requestID), fmt::format(R"({{"RequestID": {}}})", requestID), 401},
        {"body names another request", runner_.Authorization, renewURL(requestID), R"({"RequestID": 999})", 400},
        {"unknown request", runner_.Authorization, renewURL(999), R"({"RequestID": 999})", 404},
        {"no lock token", runner_.Authorization,
         fmt::format("{}/_apis/distributedtask/pools/1/jobrequests/{}", kTenant, requestID),
         fmt::format(R"({{"RequestID": {}}})", requestID), 400},
    };
    for (const auto& c : cases) {
        const auto answer = call("PATCH", c.target, c.authorization, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    }
}

TEST_F(JobLeaseTest, AcquisitionRefusesJobsTheRunnerMayNotHave) {
    const auto queued = queue("run_service");
    const auto runnerRequest = text(queued.at("runner_request_id"));
    // Only jobMessageId is sent, which is enough for the run-service acquisition.
    const auto body = [](std::string_view id) { return fmt::format(R"({{"jobMessageId": "{}"}})", id); };
    struct Case {
        std::string name;
        std::string authorization;
        std::string id;
        int status;
    };
    const std::vector<Case> cases{
        {"unknown id", runner_.Authorization, "no-such-job", 404},
        {"queued for another runner", other_.Authorization, runnerRequest, 404},
        {"no runner token", "Bearer " + authenticate("register", token("registration-token")).Token, runnerRequest,
         401},
    };
    // Each case goes through both the classic and the run-service acquisition; the two must answer
    // alike, and every 404 must carry the "job assignment is invalid" text.
    for (const auto& c : cases) {
        const auto classic = call("GET", fmt::format("{}/_apis/distributedtask/acquirejob/{}", kTenant, c.id),
                                  c.authorization);
        const auto runService = call("POST", "/_runservice/acquirejob", c.authorization, body(c.id));
        for (const auto& answer : {classic, runService}) {
            EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
            if (c.status == 404) {
                EXPECT_NE(answer.body.find("job assignment is invalid"), std::string::npos) << c.name;
            }
        }
    }
    // The job's own runner may acquire it again (an answer lost on the way).
    acquire(queued);
    acquire(queued);
    // Renewal and completion want a token of the job's scope.
    const auto otherScope = authenticate("register", token("registration-token", "/api/v3/orgs/octo"),
                                         std::string(kBase) + "/octo");
    // A valid token of another scope is refused with 401 on renewal.
    EXPECT_EQ(call("POST", "/_runservice/renewjob", "Bearer " + otherScope.Token, jobBody(queued)).status, 401);
    // The runner's own token belongs to the job's scope, so completion gets past authentication
    // and is refused as a bad request instead; the body carries no conclusion.
    EXPECT_EQ(call("POST", "/_runservice/completejob", runner_.Authorization, jobBody(queued)).status, 400);
}

TEST_F(JobLeaseTest, QueueingRefusesBadRequests) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/_admin/runners/runner-1/jobs", R"({"message": [], "kind": "classic"})"},
        {"/_admin/runners/runner-1/jobs", R"({"message": {}, "kind": "broker"})"},
        {"/_admin/runners/runner-1/jobs", R"({"message": "{}"})"},
        {"/_admin/runners/nobody/jobs", R"({"message": {}})"},
    };
    // Each body must be refused with a status of 400 or higher: message not an object, unknown
    // kind, message given as a string, and a runner that is not registered.
    for (const auto& [target, body] : cases) EXPECT_GE(call("POST", target, "", body).status, 400) << body;
}

}  // namespace
}  // namespace skerrow::devservice
