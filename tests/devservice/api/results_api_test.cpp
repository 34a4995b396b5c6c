// The results service: signed blob URLs, append blobs with their seal, log
// metadata and step lists, read back per plan.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "devservice/service_test.h"

namespace skerrow::devservice {
namespace {

// Twirp method names are appended to kReceiver to form each results call.
constexpr std::string_view kReceiver = "/_results/twirp/results.services.receiver.Receiver/";
constexpr std::string_view kSteps =
    "/_results/twirp/github.actions.results.api.v1.WorkflowStepUpdateService/WorkflowStepsUpdate";

class ResultsAPITest : public ServiceTest {
protected:
    // Each test gets a run-service job that is queued with results and already acquired, so plan_
    // and the job token exist before any results call.
    void SetUp() override {
        runner_ = registerRunner("runner-1", key_);
        const auto queued = call("POST", "/_admin/runners/runner-1/jobs", "",
                                 R"({"message": {"JobID": "job-1"}, "kind": "run_service", "results": true})");
        ASSERT_EQ(queued.status, 200) << queued.body;
        plan_ = text(json(queued).at("plan_id"));
        const auto acquired = call("POST", "/_runservice/acquirejob", runner_.Authorization,
                                   fmt::format(R"({{"jobMessageId": "{}"}})",
                                               text(json(queued).at("runner_request_id"))));
        ASSERT_EQ(acquired.status, 200) << acquired.body;
        token_ = "Bearer " + text(json(acquired)
                                      .at("Resources")
                                      .at("Endpoints")
                                      .at(0)
                                      .at("Authorization")
                                      .at("Parameters")
                                      .at("AccessToken"));
    }

    // Identifies the job to the results service by the plan and "job-1", the JobID queued in
    // SetUp; extra must start with a comma.
    std::string ids(std::string_view extra = "") const {
        return fmt::format(R"({{"workflow_run_backend_id": "{}", "workflow_job_run_backend_id": "job-1"{}}})", plan_,
                           extra);
    }

    // The signed URL's path and query, as the service hands it out.
    std::string signedTarget(std::string_view method, std::string_view extra = "") {
        // The answer's logs_url is absolute; removing kBase leaves the path and the query that
        // carries the signature and the "se" expiry.
        const auto answer = call("POST", std::string(kReceiver) + std::string(method), token_, ids(extra));
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(text(json(answer).at("blob_storage_type")), "BLOB_STORAGE_TYPE_AZURE");
        const auto url = text(json(answer).at("logs_url"));
        EXPECT_TRUE(url.starts_with(kBase)) << url;
        return url.substr(kBase.size());
    }

    // No authorization header is sent: blob PUTs rely only on the signed URL.
    int put(const std::string& target, const std::string& body = "") { return call("PUT", target, "", body).status; }

    RegisteredRunner runner_;
    std::string plan_;
    std::string token_;
};

TEST_F(ResultsAPITest, AppendBlobsGrowUntilSealed) {
    const auto job = signedTarget("GetJobLogsSignedBlobURL");
    // Appending before the blob exists is 404; the first plain PUT creates it and a second one is
    // 409.
    EXPECT_EQ(put(job + "&comp=appendblock", "early"), 404);
    EXPECT_EQ(put(job), 201);
    EXPECT_EQ(put(job), 409);
    EXPECT_EQ(put(job + "&comp=appendblock", "one\n"), 201);
    // A new signed URL for every block reaches the same blob.
    EXPECT_EQ(put(signedTarget("GetJobLogsSignedBlobURL") + "&comp=appendblock&seal=true", "two\n"), 201);
    // Once the blob is sealed, further appends are 409; neither "early" nor "late" reaches the
    // blob text.
    EXPECT_EQ(put(job + "&comp=appendblock", "late\n"), 409);

    const auto step = signedTarget("GetStepLogsSignedBlobURL", R"(, "step_backend_id": "step-1")");
    EXPECT_EQ(put(step), 201);
    EXPECT_EQ(put(step + "&comp=appendblock&seal=true", "step\n"), 201);

    // The signature covers the path and the expiry.
    const auto tampered = job.substr(0, job.size() - 1) + (job.back() == '0' ? "1" : "0");
    const auto otherPath = step.substr(0, step.find('?')) + job.substr(job.find('?'));
    const auto longer = job.substr(0, job.find("se=") + 3) + "9" + job.substr(job.find("se=") + 3);
    const auto withoutSignature = job.substr(0, job.find('?')) + "?se=1";
    for (const auto& target : {tampered, otherPath, longer, withoutSignature}) {
        EXPECT_EQ(put(target + "&comp=appendblock", "x"), 403) << target;
    }

    EXPECT_EQ(
        call("POST", std::string(kReceiver) + "CreateJobLogsMetadata", token_, ids(R"(, "line_count": 2)")).status,
        200);
    EXPECT_EQ(call("POST", std::string(kSteps), token_, ids(R"(, "steps": [], "change_order": 1)")).status, 200);
    EXPECT_EQ(call("POST", std::string(kSteps), token_, ids(R"(, "steps": [{"external_id": "s1"}], "change_order": 2)"))
                  .status,
              200);

    // Blobs are listed job first, then the step blob under "steps/" plus its step ID; step_updates
    // counts both calls, and steps holds the list from the later one.
    const auto results = json(call("GET", "/_admin/jobs/" + plan_)).at("results");
    const auto& blobs = results.at("blobs").as_array();
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_EQ(text(blobs[0].at("name")), "job");
    EXPECT_EQ(text(blobs[0].at("text")), "one\ntwo\n");
    EXPECT_TRUE(blobs[0].at("sealed").as_bool());
    EXPECT_EQ(text(blobs[1].at("name")), "steps/step-1");
    EXPECT_EQ(results.at("metadata").at(0).at("line_count").as_int64(), 2);
    EXPECT_EQ(results.at("step_updates").as_int64(), 2);
    EXPECT_EQ(text(results.at("steps").at("steps").at(0).at("external_id")), "s1");
}

TEST_F(ResultsAPITest, TwirpCallsRefuseBadRequests) {
    const auto otherScope = authenticate("register", token("registration-token", "/api/v3/orgs/octo"),
                                         std::string(kBase) + "/octo");
    struct Case {
        std::string name;
        std::string method;
        std::string authorization;
        std::string body;
        int status;
    };
    // The runner's own token of the same scope is accepted like the job token; a step ID that
    // could leave its folder, "../job", is refused with 400.
    const std::vector<Case> cases{
        {"no token", "GetJobLogsSignedBlobURL", "", ids(), 401},
        {"another scope's token", "GetJobLogsSignedBlobURL", "Bearer " + otherScope.Token, ids(), 401},
        {"the scope's runner", "GetJobLogsSignedBlobURL", runner_.Authorization, ids(), 200},
        {"unknown job", "GetJobLogsSignedBlobURL", token_,
         R"({"workflow_run_backend_id": "x", "workflow_job_run_backend_id": "job-1"})", 404},
        {"step id that is no plain segment", "GetStepLogsSignedBlobURL", token_,
         ids(R"(, "step_backend_id": "../job")"), 400},
        {"malformed body", "CreateStepLogsMetadata", token_, "{", 400},
        {"unknown method", "DeleteEverything", token_, ids(), 404},
    };
    // Every case posts to the receiver, so an unknown method name answers 404.
    for (const auto& c : cases) {
        const auto answer = call("POST", std::string(kReceiver) + c.method, c.authorization, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    }
}

}  // namespace
}  // namespace skerrow::devservice
