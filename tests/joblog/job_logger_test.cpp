// The job logger against the real devservice (classic timeline and logs)
// and a recording server standing in for the results service.
#include "joblog/job_logger.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <functional>
#include <future>

#include <fmt/format.h>

#include "common/uuid.h"
#include "joblog/recording_live_logger.h"
#include "support/devservice_fixture.h"
#include "support/tiny_http_server.h"

namespace skerrow::joblog {
namespace {

using testing::DevService;
using testing::HttpAnswer;
using testing::HttpExchange;
using testing::RecordingLiveLogger;
using testing::TinyHttpServer;

std::shared_ptr<protocol::AgentJobRequestMessage> jobMessage() {
    auto message = std::make_shared<protocol::AgentJobRequestMessage>();
    message->Plan = protocol::TaskOrchestrationPlanReference{"2f1e0d9c", common::NewUUID(), "build"};
    message->Timeline.ID = common::NewUUID();
    message->JobID = common::NewUUID();
    return message;
}

protocol::TimelineRecord record(std::string name) {
    auto entry = protocol::CreateTimelineEntry("", name, name);
    entry.Order = 1;
    return entry;
}

std::string text(const boost::json::value& v) { return std::string(v.as_string()); }

class JobLoggerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = new DevService(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }

    void SetUp() override {
        message_ = jobMessage();
        auto connection = std::make_shared<protocol::VssConnection>();
        connection->TenantURL = service_->BaseURL() + "/tenant/octo~hello";
        connection->Token = service_->ServiceToken("octo/hello");
        logger_ = std::make_unique<JobLogger>(message_, connection);
        live_ = std::make_shared<RecordingLiveLogger>();
        logger_->Logger = live_;
        auto job = record("job");
        job.ID = message_->JobID;
        job.Type = "Job";
        job.Order = 0;
        logger_->Append(job)->Start();
    }

    // What the service stored of this job.
    boost::json::object job() const { return boost::json::parse(service_->Job(message_->Plan->PlanID)).as_object(); }
    // The text of the log the record (by timeline index) refers to, "" when none.
    std::string logOf(std::size_t index) const {
        const auto& records = logger_->TimelineRecords.Value;
        if (!records.at(index).Log) return "";
        const auto stored = job();
        for (const auto& log : stored.at("logs").as_array()) {
            if (log.at("id").as_int64() == records.at(index).Log->ID) return text(log.at("text"));
        }
        return "<missing>";
    }

    static DevService* service_;
    std::shared_ptr<protocol::AgentJobRequestMessage> message_;
    std::unique_ptr<JobLogger> logger_;
    std::shared_ptr<RecordingLiveLogger> live_;
};

DevService* JobLoggerTest::service_ = nullptr;

TEST_F(JobLoggerTest, LineRules) {
    struct Case {
        std::string name;
        std::vector<std::string> writes;  // through Write
        std::vector<std::string> logs;    // through Log
        std::vector<std::vector<std::string>> batches;
        std::string uploaded;
    };
    const std::string stamped = "2024-05-01T12:00:00.1234560Z hello";
    const std::vector<Case> cases{
        {"no line feed waits", {"partial"}, {}, {}, ""},
        {"lines up to the last feed, in one call", {"a\nb\nc"}, {}, {{"a", "b"}}, "a\nb\n"},
        {"partial writes join", {"he", "llo\nwor", "ld\n"}, {}, {{"hello"}, {"world"}}, "hello\nworld\n"},
        {"an unended line goes on in pieces past the limit",
         {std::string(kMaxPendingLine - 5, 'x'), std::string(10, 'y')},
         {},
         {{std::string(kMaxPendingLine - 5, 'x') + "yyyyy"}},
         std::string(kMaxPendingLine - 5, 'x') + "yyyyy\n"},
        {"one trailing CRLF dropped", {}, {"x\r\n"}, {{"x"}}, "x\n"},
        {"a trailing LF gives an empty line", {}, {"x\n"}, {{"x", ""}}, "x\n\n"},
        {"a lone CR breaks the line", {}, {"a\rb"}, {{"a", "b"}}, "a\nb\n"},
        {"CRLF inside counts once", {}, {"a\r\nb\r\r\nc"}, {{"a", "b", "", "c"}}, "a\nb\n\nc\n"},
        {"time stamp trimmed live only", {}, {stamped}, {{"hello"}}, stamped + "\n"},
        {"any byte where the dot stands",
         {},
         {"2024-05-01T12:00:00,1234560Z x"},
         {{"x"}},
         "2024-05-01T12:00:00,1234560Z x\n"},
        {"no blank after the stamp: kept",
         {},
         {"2024-05-01T12:00:00.1234560Zx"},
         {{"2024-05-01T12:00:00.1234560Zx"}},
         "2024-05-01T12:00:00.1234560Zx\n"},
        {"six fraction digits: kept",
         {},
         {"2024-05-01T12:00:00.123456Z x"},
         {{"2024-05-01T12:00:00.123456Z x"}},
         "2024-05-01T12:00:00.123456Z x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        logger_->Append(record("step"));
        ASSERT_NE(logger_->MoveNext(), nullptr);
        for (const auto& w : c.writes) EXPECT_EQ(logger_->Write(w), w.size());
        for (const auto& l : c.logs) logger_->Log(l);

        auto batches = live_->Batches();
        ASSERT_EQ(batches.size(), c.batches.size());
        std::int64_t line = 1;
        for (std::size_t i = 0; i < batches.size(); ++i) {
            EXPECT_EQ(batches[i].Value, c.batches[i]);
            EXPECT_EQ(batches[i].Count, std::ssize(c.batches[i]));
            EXPECT_EQ(batches[i].StepID, logger_->TimelineRecords.Value[1].ID);
            EXPECT_EQ(batches[i].StartLine, line);
            line += batches[i].Count;
        }
        EXPECT_EQ(logger_->CurrentJobLine(), line - 1);
        EXPECT_EQ(logger_->MoveNextExt(false), nullptr);
        logger_->Drain();
        EXPECT_EQ(logOf(1), c.uploaded);
    }
}

TEST_F(JobLoggerTest, CursorAppendAndInsert) {
    for (int i = 1; i <= 4; ++i) logger_->Append(record("step-" + std::to_string(i)));
    const auto& records = logger_->TimelineRecords;
    ASSERT_EQ(records.Count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(records.Value[i].Order, i);

    // The job record's (empty) log is closed; the next record starts.
    auto* first = logger_->MoveNext();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Name, "step-1");
    EXPECT_EQ(first->State, "InProgress");
    EXPECT_FALSE(records.Value[0].Log);
    logger_->MoveNext();
    logger_->MoveNext();
    ASSERT_EQ(logger_->CurrentRecord, 3);

    auto former = records.Value[3].ID;
    auto pre = record("pre");
    pre.Order = 42;
    logger_->Insert(pre);
    EXPECT_EQ(records.Count, 6);
    EXPECT_EQ(logger_->Current()->Name, "pre");
    EXPECT_EQ(logger_->Current()->Order, 42);
    EXPECT_EQ(records.Value[4].ID, former);

    // Leaving the last record sends the timeline, started or not.
    logger_->MoveNextExt(false);
    logger_->MoveNextExt(false);
    ASSERT_EQ(logger_->CurrentRecord, 5);
    EXPECT_EQ(logger_->Current()->State, "Pending");
    logger_->Log("last words");
    EXPECT_EQ(logger_->MoveNextExt(true), nullptr);
    EXPECT_EQ(logger_->Current(), nullptr);
    EXPECT_EQ(logger_->MoveNextExt(true), nullptr);  // nothing to leave: nothing changes
    EXPECT_EQ(logger_->CurrentRecord, 6);
    logger_->Drain();
    const auto stored = job().at("timelines").at(0).at("records").as_array();
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_EQ(text(stored[5].at("ID")), records.Value[5].ID);
    EXPECT_FALSE(stored[5].at("Log").is_null());
    EXPECT_EQ(logOf(5), "last words\n");

    // Past the last record: job log only, not counted, not streamed.
    auto batches = live_->Batches().size();
    auto jobLines = logger_->CurrentJobLine();
    logger_->Log("after the end");
    EXPECT_EQ(logger_->CurrentJobLine(), jobLines);
    EXPECT_EQ(live_->Batches().size(), batches);

    // A record appended then is current: its log begins after that text.
    logger_->Append(record("late"));
    logger_->Log("late");
    EXPECT_EQ(logger_->MoveNextExt(false), nullptr);
    logger_->Drain();
    EXPECT_EQ(logOf(6), "late\n");

    logger_->Finish();
    ASSERT_TRUE(records.Value[0].Log);
    EXPECT_EQ(logOf(0), "last words\nafter the end\nlate\n");
    // Finish sent the timeline with the job record's log.
    EXPECT_FALSE(job().at("timelines").at(0).at("records").at(0).at("Log").is_null());
}

// A record's log is its part of the job log, also when that part has
// moved to the job log's file.
TEST_F(JobLoggerTest, LongStepLogsAreTheirPartOfTheJobLog) {
    logger_->Append(record("long"));
    logger_->Append(record("short"));
    ASSERT_NE(logger_->MoveNext(), nullptr);
    std::string longLog;
    for (int i = 0; longLog.size() < 3 * 1024 * 1024; ++i) {
        auto chunk = fmt::format("line {}\nline {}b\n", i, i);
        logger_->Write(chunk);
        longLog += chunk;
    }
    ASSERT_NE(logger_->MoveNext(), nullptr);
    logger_->Log("short one");
    EXPECT_EQ(logger_->MoveNextExt(false), nullptr);
    logger_->Finish();
    EXPECT_EQ(logOf(0), longLog + "short one\n");
    EXPECT_EQ(logOf(1), longLog);
    EXPECT_EQ(logOf(2), "short one\n");
}

TEST_F(JobLoggerTest, UpdateTriesBothPathsAndGivesTheErrors) {
    TinyHttpServer results([](const HttpExchange&) { return HttpAnswer{500, {}, "broken"}; });
    logger_->ResultsConnection = std::make_shared<protocol::VssConnection>();
    logger_->ResultsConnection->TenantURL = results.URL();
    auto updated = logger_->Update();
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().Contains("broken")) << updated.error().Message();
    ASSERT_FALSE(results.Requests().empty());
    EXPECT_NE(results.Requests().back().Target.find("WorkflowStepsUpdate"), std::string::npos);
    // The failed results call did not keep the classic timeline from going up.
    EXPECT_EQ(job().at("timelines").at(0).at("records").as_array().size(), 1u);
}

// A results service: signed URLs into its own blob paths; every request kept.
class ResultsServer {
public:
    // onRequest runs before each answer (a slow service).
    explicit ResultsServer(
        std::string storageType = "BLOB_STORAGE_TYPE_AZURE", std::function<void()> onRequest = [] {})
        : server_([this, storageType, onRequest](const HttpExchange& exchange) {
              onRequest();
              if (exchange.Target.find("SignedBlobURL") != std::string::npos) {
                  bool step = exchange.Target.find("GetStepLogs") != std::string::npos;
                  boost::json::object answer{{"logs_url",
                                              server_.URL() + (step ? "/blob/step?sig=s" : "/blob/job?sig=j")},
                                             {"blob_storage_type", storageType}};
                  return HttpAnswer{200, {{"Content-Type", "application/json"}}, boost::json::serialize(answer)};
              }
              return HttpAnswer{exchange.Method == "PUT" ? 201 : 200, {}, "{}"};
          }) {}

    std::string URL() const { return server_.URL(); }
    // "POST <method>" for calls, "PUT <path and query>" for blobs.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (const auto& r : server_.Requests()) {
            if (r.Method == "PUT") calls.push_back("PUT " + r.Target);
            else calls.push_back("POST " + r.Target.substr(r.Target.rfind('/') + 1));
        }
        return calls;
    }
    std::vector<HttpExchange> Requests() const { return server_.Requests(); }

private:
    TinyHttpServer server_;
};

TEST_F(JobLoggerTest, ResultsOnlyBlocks) {
    ResultsServer results;
    logger_->IsResults = true;
    logger_->ResultsConnection = std::make_shared<protocol::VssConnection>();
    logger_->ResultsConnection->TenantURL = results.URL();
    logger_->Connection->TenantURL = results.URL();  // a classic call would show up here
    logger_->Append(record("step"));
    logger_->MoveNext();

    const std::string big(kResultsBlockSize, 'x');  // with its line feed, past the bound
    logger_->Log(big);
    logger_->Log("small");
    logger_->MoveNext();  // past the last record: final step block, then the steps update
    logger_->Finish();

    const std::vector<std::string> expected{
        // the step's first block overflows: created and appended at once
        "POST GetStepLogsSignedBlobURL", "PUT /blob/step?sig=s", "PUT /blob/step?sig=s&comp=appendblock",
        // so does the job's
        "POST GetJobLogsSignedBlobURL", "PUT /blob/job?sig=j", "PUT /blob/job?sig=j&comp=appendblock",
        // leaving the record seals its log
        "POST GetStepLogsSignedBlobURL", "PUT /blob/step?sig=s&comp=appendblock&seal=true",
        "POST CreateStepLogsMetadata", "POST WorkflowStepsUpdate",
        // Finish seals the job log
        "POST GetJobLogsSignedBlobURL", "PUT /blob/job?sig=j&comp=appendblock&seal=true", "POST CreateJobLogsMetadata"};
    EXPECT_EQ(results.Calls(), expected);

    auto requests = results.Requests();
    ASSERT_EQ(requests.size(), expected.size());
    EXPECT_EQ(requests[1].Headers["x-ms-blob-type"], "AppendBlob");
    EXPECT_EQ(requests[2].Headers["x-ms-blob-sealed"], "false");
    EXPECT_EQ(requests[2].Body, big + "\n");
    EXPECT_EQ(requests[2].Headers["content-length"], std::to_string(big.size() + 1));
    EXPECT_EQ(requests[7].Headers["x-ms-blob-sealed"], "true");
    EXPECT_EQ(requests[7].Body, "small\n");
    auto body = [&](std::size_t i) { return boost::json::parse(requests[i].Body).as_object(); };
    EXPECT_EQ(text(body(0).at("workflow_run_backend_id")), message_->Plan->PlanID);
    EXPECT_EQ(text(body(0).at("workflow_job_run_backend_id")), message_->JobID);
    EXPECT_EQ(text(body(0).at("step_backend_id")), logger_->TimelineRecords.Value[1].ID);
    EXPECT_EQ(body(8).at("line_count").as_int64(), 3);  // one more than the record's lines
    EXPECT_EQ(text(body(8).at("uploaded_at")).size(), 24u);
    auto steps = body(9);
    EXPECT_EQ(steps.at("change_order").as_int64(), 1);
    EXPECT_EQ(text(steps.at("workflow_job_run_backend_id")), message_->JobID);
    ASSERT_EQ(steps.at("steps").as_array().size(), 1u);
    EXPECT_EQ(text(steps.at("steps").at(0).at("external_id")), logger_->TimelineRecords.Value[1].ID);
    EXPECT_EQ(body(12).at("line_count").as_int64(), 2);
    EXPECT_FALSE(logger_->TimelineRecords.Value[1].Log);
}

TEST_F(JobLoggerTest, ResultsBesideClassicAndEmptyLogs) {
    ResultsServer results("BLOB_STORAGE_TYPE_S3");
    logger_->ResultsConnection = std::make_shared<protocol::VssConnection>();
    logger_->ResultsConnection->TenantURL = results.URL();
    logger_->Append(record("quiet"));
    logger_->Append(record("chatty"));
    logger_->MoveNext();
    logger_->MoveNext();  // the quiet record logged nothing: no blob for it
    logger_->Log("one");
    logger_->MoveNextExt(false);
    logger_->Finish();

    const std::vector<std::string> expected{"POST GetStepLogsSignedBlobURL", "PUT /blob/step?sig=s",
                                            "PUT /blob/step?sig=s&comp=appendblock&seal=true",
                                            "POST CreateStepLogsMetadata", "POST WorkflowStepsUpdate",
                                            // Finish: the classic job log goes up first, and with it the timeline
                                            "POST WorkflowStepsUpdate", "POST GetJobLogsSignedBlobURL",
                                            "PUT /blob/job?sig=j", "PUT /blob/job?sig=j&comp=appendblock&seal=true",
                                            "POST CreateJobLogsMetadata"};
    EXPECT_EQ(results.Calls(), expected);
    for (const auto& r : results.Requests()) {
        EXPECT_EQ(r.Headers.count("x-ms-blob-type"), 0u) << r.Target;
        EXPECT_EQ(r.Headers.count("x-ms-blob-sealed"), 0u) << r.Target;
    }
    EXPECT_EQ(logOf(2), "one\n");
    EXPECT_EQ(logOf(0), "one\n");
}

// The calls leave from a background task: moving along the timeline does
// not wait for a slow service, the log of a record goes up before the update
// that names it, and the updates queued while the service was busy go up as
// one.
TEST_F(JobLoggerTest, CallsLeaveInTheBackgroundInOrder) {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    ResultsServer results("BLOB_STORAGE_TYPE_AZURE", [opened] { opened.wait_for(std::chrono::seconds(30)); });
    logger_->IsResults = true;
    logger_->ResultsConnection = std::make_shared<protocol::VssConnection>();
    logger_->ResultsConnection->TenantURL = results.URL();
    for (const auto* name : {"one", "two", "three"}) logger_->Append(record(name));
    logger_->MoveNext();
    logger_->Log("a line");
    logger_->MoveNext();          // the first record's log: its calls wait for the service
    logger_->MoveNext();          // nothing logged: no log
    logger_->MoveNextExt(false);  // past the last record: an update
    logger_->QueueUpdate();       // replaces the waiting one
    logger_->QueueUpdate();
    open.set_value();
    logger_->Finish();

    const std::vector<std::string> expected{"POST GetStepLogsSignedBlobURL",
                                            "PUT /blob/step?sig=s",
                                            "PUT /blob/step?sig=s&comp=appendblock&seal=true",
                                            "POST CreateStepLogsMetadata",
                                            "POST WorkflowStepsUpdate",
                                            "POST GetJobLogsSignedBlobURL",
                                            "PUT /blob/job?sig=j",
                                            "PUT /blob/job?sig=j&comp=appendblock&seal=true",
                                            "POST CreateJobLogsMetadata"};
    EXPECT_EQ(results.Calls(), expected);
    auto requests = results.Requests();
    ASSERT_EQ(requests.size(), expected.size());
    auto steps = boost::json::parse(requests[4].Body).as_object();
    EXPECT_EQ(steps.at("change_order").as_int64(), 1);
    ASSERT_EQ(steps.at("steps").as_array().size(), 3u);
}

}  // namespace
}  // namespace skerrow::joblog
