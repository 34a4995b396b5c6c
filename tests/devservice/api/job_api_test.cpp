// Timeline records, logs, console lines and job events, stored per plan and
// read back through the admin API.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "devservice/service_test.h"
#include "devservice/state/job_store.h"

namespace skerrow::devservice {
namespace {

constexpr std::string_view kPlan = "6a1f2c3d-0000-4000-8000-000000000001";
constexpr std::string_view kTimeline = "7b2e3d4f-0000-4000-8000-000000000002";

// Each test starts with runner-1 registered; its authorization header signs the job calls made
// through post and the explicit PATCH calls, while admin calls go without one.
class JobAPITest : public ServiceTest {
protected:
    void SetUp() override { runner_ = registerRunner("runner-1", key_); }

    // The scope identifier segment and the hub "build" in this URL reappear in the admin read-back
    // as scope_identifier and hub_name, so changing them here means changing those expectations.
    static std::string planURL(std::string_view plan = kPlan) {
        return fmt::format("{}/_apis/distributedtask/2f1e0d9c/hubs/build/plans/{}", kTenant, plan);
    }
    static std::string recordsURL() { return fmt::format("{}/timelines/{}/records", planURL(), kTimeline); }

    Response post(const std::string& target, const std::string& body) {
        return call("POST", target, runner_.Authorization, body);
    }

    RegisteredRunner runner_;
};

TEST_F(JobAPITest, StoresWhatTheRunnerReportsPerPlan) {
    const auto first = call("PATCH", recordsURL(), runner_.Authorization,
                            R"({"Count": 2, "Value": [{"ID": "job", "State": "InProgress"},
                                                      {"ID": "step-1", "State": "Pending"}]})");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json(first).at("Count").as_int64(), 2);
    // The second batch updates step-1 under a lowercase "id" key and adds step-2, so the ID key is
    // matched without regard to case; the answer's Count is the plan's total, 2 stored plus 1 new
    // = 3, not the batch size of 2.
    const auto second = call("PATCH", recordsURL(), runner_.Authorization,
                             R"({"Count": 2, "Value": [{"id": "step-1", "State": "Completed", "Result": "Succeeded"},
                                                       {"ID": "step-2", "State": "Pending"}]})");
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(json(second).at("Count").as_int64(), 3);

    // Log IDs are given per plan from 1 in creation order; the client's "id" of 0 in the next call
    // does not decide it, so that log gets 2.
    const auto created = post(planURL() + "/logs",
                              R"({"Path": "logs/one", "CreatedOn": "2026-01-01T00:00:00.0000000Z"})");
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(json(created).at("ID").as_int64(), 1);
    EXPECT_EQ(text(json(created).at("Path")), "logs/one");
    EXPECT_EQ(json(post(planURL() + "/logs", R"({"id": 0, "Path": "logs/two"})")).at("ID").as_int64(), 2);
    EXPECT_EQ(post(planURL() + "/logs/1", "line one\n").status, 204);
    // The explicit length 10 keeps the embedded NUL: "line " is 5 bytes, the NUL 1 and "two\n" 4;
    // the body is appended as raw bytes, as the read-back below checks.
    EXPECT_EQ(post(planURL() + "/logs/1", std::string("line \0two\n", 10)).status, 204);
    // Only logs 1 and 2 exist, so appending to 3 fails with a 404 whose body names the exception
    // type a runner expects.
    const auto missing = post(planURL() + "/logs/3", "lost?");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("TaskLogNotFoundException"), std::string::npos);

    // Console lines posted to a record's feed are kept as the whole batch together with the record
    // ID, and read back under console_lines.
    EXPECT_EQ(post(fmt::format("{}/timelines/{}/records/step-1/feed", planURL(), kTimeline),
                   R"({"Count": 2, "Value": ["a", "b"], "StepID": "step-1", "StartLine": 1})")
                  .status,
              204);
    // Until a JobCompleted event arrives the job is listed as not finished; the event below sets
    // finished, result and outputs.
    EXPECT_EQ(json(call("GET", "/_admin/jobs")).at("jobs").at(0).at("finished").as_bool(), false);
    EXPECT_EQ(post(planURL() + "/events", R"({"Name": "JobCompleted", "JobID": "j1", "RequestID": 7,
                                              "Result": "Succeeded", "Outputs": {"out": {"value": "42"}}})")
                  .status,
              204);

    // One job is listed because every call above went to the same plan; records counts the three
    // distinct IDs, not the four entries sent.
    const auto jobs = json(call("GET", "/_admin/jobs"));
    ASSERT_EQ(jobs.at("count").as_int64(), 1);
    const auto& summary = jobs.at("jobs").at(0);
    EXPECT_EQ(text(summary.at("plan_id")), kPlan);
    EXPECT_TRUE(summary.at("finished").as_bool());
    EXPECT_EQ(text(summary.at("result")), "Succeeded");
    EXPECT_EQ(summary.at("records").as_int64(), 3);

    const auto answer = call("GET", fmt::format("/_admin/jobs/{}", kPlan));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto job = json(answer);
    // Scope, scope identifier and hub come from the URL the runner used: the tenant prefix, the
    // "2f1e0d9c" segment and the "build" segment.
    EXPECT_EQ(text(job.at("scope")), "octo/hello");
    EXPECT_EQ(text(job.at("scope_identifier")), "2f1e0d9c");
    EXPECT_EQ(text(job.at("hub_name")), "build");
    const auto& records = job.at("timelines").at(0).at("records").as_array();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(text(records[1].at("Result")), "Succeeded");  // the latest of step-1, in its first place
    EXPECT_EQ(text(records[2].at("ID")), "step-2");
    // The 9 bytes of "line one\n" plus the 10 appended with the NUL make the 19 compared here.
    EXPECT_EQ(text(job.at("logs").at(0).at("text")), std::string("line one\nline \0two\n", 19));
    EXPECT_EQ(text(job.at("logs").at(1).at("record").at("Path")), "logs/two");
    EXPECT_EQ(text(job.at("console_lines").at(0).at("record_id")), "step-1");
    EXPECT_EQ(text(job.at("console_lines").at(0).at("batch").at("Value").at(1)), "b");
    EXPECT_EQ(text(job.at("outputs").at("out").at("value")), "42");
    EXPECT_EQ(job.at("events").at(0).at("RequestID").as_int64(), 7);
    // An unknown plan is a 404 on the admin read-back, not an empty job.
    EXPECT_EQ(call("GET", "/_admin/jobs/no-such-plan").status, 404);
}

TEST_F(JobAPITest, RefusesBadCalls) {
    // A token issued for the registration token acts as the scope's service token and is accepted
    // on tenant calls like the runner's.
    const auto service = "Bearer " + authenticate("register", token("registration-token")).Token;
    // Creates log 1 so that the oversized append below is refused for its size (413) and not for a
    // missing log.
    ASSERT_EQ(post(planURL() + "/logs", "{}").status, 200);
    // A token for the organisation "octo", a scope other than the fixture's, to check that tokens
    // do not cross scopes.
    const auto otherScope = authenticate("register", token("registration-token", "/api/v3/orgs/octo"),
                                         std::string(kBase) + "/octo");
    // The same plan addressed under octo's tenant: with octo's token the caller passes
    // authentication for that tenant, but the plan is not in its scope, so the case expects 404
    // where a foreign token gets 401.
    const auto otherTenantPlan = fmt::format("/tenant/octo/_apis/distributedtask/2f1e0d9c/hubs/build/plans/{}", kPlan);

    struct Case {
        std::string name;
        std::string method;
        std::string target;
        std::string authorization;
        std::string body;
        int status;
    };
    // Cases run in order against shared state; the service-token case creates one more log, which
    // no later case relies on. The oversized body is 8 MiB plus one byte.
    const std::vector<Case> cases{
        {"no token", "POST", planURL() + "/logs", "", "{}", 401},
        {"another scope's token", "POST", planURL() + "/logs", "Bearer " + otherScope.Token, "{}", 401},
        {"the scope's service token", "POST", planURL() + "/logs", service, "{}", 200},
        {"record without ID", "PATCH", recordsURL(), runner_.Authorization, R"({"Count": 1, "Value": [{"x": 1}]})",
         400},
        {"records not a list", "PATCH", recordsURL(), runner_.Authorization, R"({"Value": 3})", 400},
        {"malformed JSON", "POST", planURL() + "/events", runner_.Authorization, "{", 400},
        {"event without a name", "POST", planURL() + "/events", runner_.Authorization, R"({"Result": "Failed"})", 400},
        {"log record not an object", "POST", planURL() + "/logs", runner_.Authorization, "[]", 400},
        {"lines not text", "POST", fmt::format("{}/timelines/t/records/r/feed", planURL()), runner_.Authorization,
         R"({"Value": [1]})", 400},
        {"body beyond the bound", "POST", planURL() + "/logs/1", runner_.Authorization,
         std::string(8 * 1024 * 1024 + 1, 'x'), 413},
        {"plan of another scope", "POST", otherTenantPlan + "/logs", "Bearer " + otherScope.Token, "{}", 404},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.target, c.authorization, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    }
}

TEST_F(JobAPITest, AJobKeepsNoMoreThanItsBound) {
    // Creates log 1 for the appends below.
    ASSERT_EQ(post(planURL() + "/logs", "{}").status, 200);
    // 4 MiB chunks; the loop tries at most one more chunk than fit into kMaxJobBytes, so it ends
    // either at a refusal or after the last try.
    const std::string chunk(4 * 1024 * 1024, 'x');
    int stored = 0;
    for (std::size_t i = 0; i <= kMaxJobBytes / chunk.size(); ++i) {
        const auto answer = post(planURL() + "/logs/1", chunk);
        // Any answer other than 204 must be the 413 for the bound, and it stops the appends.
        if (answer.status != 204) {
            EXPECT_EQ(answer.status, 413) << answer.body;
            break;
        }
        ++stored;
    }
    // The test requires one append fewer than the quotient: with a quotient of 8 the loop may try
    // 9, seven answer 204 and the eighth must be the 413.
    EXPECT_EQ(static_cast<std::size_t>(stored), kMaxJobBytes / chunk.size() - 1);
    const auto summary = json(call("GET", "/_admin/jobs")).at("jobs").at(0);
    // stored_bytes stays within the bound whatever the refused append carried.
    EXPECT_LE(static_cast<std::size_t>(summary.at("stored_bytes").as_int64()), kMaxJobBytes);
    // Another plan still stores.
    EXPECT_EQ(post(planURL("other-plan") + "/logs", "{}").status, 200);
}

}  // namespace
}  // namespace skerrow::devservice
