// The runner's own protocol client against the service on a real server:
// what the service announces and answers is what the runner calls and reads.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <future>
#include <memory>

#include "common/context.h"
#include "devservice/server/http_server.h"
#include "protocol/agent_message_connection.h"
#include "protocol/timeline_calls.h"
#include "protocol/timeline_record.h"
#include "service_test.h"
#include "support/eventually.h"

namespace skerrow::devservice {
namespace {

// Drives the service over a real server with the runner's own protocol client. SetUp sets the poll
// time to 0, so a poll with nothing queued comes back at once instead of being held.
class RunnerProtocolTest : public ServiceTest {
protected:
    void SetUp() override {
        auto started = HttpServer::Start(ServerOptions{}, [this](const Request& request, const Responder& respond) {
            service_.Handle(request, respond);
        });
        ASSERT_TRUE(started.has_value()) << started.error().Message();
        server_ = std::move(*started);
        // baseURL_ is used to build the TenantURL and to check the ServerV2URL announced by the
        // service.
        baseURL_ = server_->BaseURL();
        ASSERT_EQ(call("PUT", "/_admin/config", "", R"({"message_poll_seconds": 0})").status, 200);
    }

    void TearDown() override { server_->Stop(); }

    // The connection a runner builds for its registration.
    std::shared_ptr<protocol::VssConnection> connectionOf(const RegisteredRunner& runner) {
        auto connection = std::make_shared<protocol::VssConnection>();
        connection->TenantURL = baseURL_ + std::string(kTenant);
        connection->PoolID = 1;
        connection->TaskAgent = runner.Agent;
        connection->Key = key_;
        return connection;
    }

    std::int64_t enqueue(const std::string& body) {
        const auto answer = call("POST", "/_admin/runners/runner-1/messages", "", body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json(answer).at("messageId").as_int64();
    }

    std::unique_ptr<HttpServer> server_;
    const common::Context ctx_ = common::Context::Background();
};

// A classic session has no ServerV2URL, receives and decrypts its message, and then hits
// EndOfData. With broker_migration on, a new session is sent to "/_broker", and deleting a message
// there records its runner_request_id as acknowledged.
TEST_F(RunnerProtocolTest, ClassicAndMigratedSessionsCarryMessages) {
    const auto runner = registerRunner("runner-1", key_);

    auto classic = protocol::CreateSession(ctx_, connectionOf(runner));
    ASSERT_TRUE(classic.has_value()) << classic.error().Message();
    auto& session = **classic;
    EXPECT_TRUE(session.ServerV2URL.empty());
    const auto id = enqueue(R"({"messageType": "PipelineAgentJobRequest", "body": "{\"JobID\":\"j\"}"})");
    auto message = session.GetSingleMessage(ctx_);
    ASSERT_TRUE(message.has_value()) << message.error().Message();
    EXPECT_EQ(message->MessageID, id);
    EXPECT_EQ(protocol::Decrypt(*message, session).value(), R"({"JobID":"j"})");
    ASSERT_TRUE(session.DeleteMessage(ctx_, *message).has_value());
    const auto empty = session.GetSingleMessage(ctx_);
    ASSERT_FALSE(empty.has_value());
    // Because the poll time is 0, the empty queue gives an immediate empty answer, which the
    // client reports as EndOfData.
    EXPECT_TRUE(empty.error().Is(common::ErrorKind::EndOfData)) << empty.error().Message();
    ASSERT_TRUE(session.Delete(ctx_).has_value());

    // broker_migration must be set before CreateSession so the new session is announced with the
    // broker URL.
    ASSERT_EQ(call("PUT", "/_admin/config", "", R"({"broker_migration": true})").status, 200);
    auto migrated = protocol::CreateSession(ctx_, connectionOf(runner));
    ASSERT_TRUE(migrated.has_value()) << migrated.error().Message();
    auto& broker = **migrated;
    EXPECT_EQ(broker.ServerV2URL, baseURL_ + "/_broker");
    enqueue(R"({"messageType": "RunnerJobRequest", "body": "{\"id\":\"j\",\"runner_request_id\":\"r-7\"}"})");
    message = broker.GetSingleMessage(ctx_);
    ASSERT_TRUE(message.has_value()) << message.error().Message();
    ASSERT_TRUE(broker.DeleteMessage(ctx_, *message).has_value());
    const auto sessions = json(call("GET", "/_admin/sessions"));
    ASSERT_EQ(sessions.at("count").as_int64(), 1);
    EXPECT_EQ(text(sessions.at("sessions").at(0).at("kind")), "broker");
    // "r-7" comes from the runner_request_id in the deleted message's body.
    EXPECT_EQ(text(sessions.at("sessions").at(0).at("acknowledged").at(0)), "r-7");
    ASSERT_TRUE(broker.Delete(ctx_).has_value());
    EXPECT_EQ(json(call("GET", "/_admin/sessions")).at("count").as_int64(), 0);
}

// The classic session first gets a BrokerMigration message. FetchBrokerIfNeeded then replaces
// message in place with the broker's next message, which is the queued RunnerJobRequest.
TEST_F(RunnerProtocolTest, MigrationMessageLeadsToTheBrokersMessage) {
    const auto runner = registerRunner("runner-1", key_);
    auto created = protocol::CreateSession(ctx_, connectionOf(runner));
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    auto& session = **created;
    enqueue(R"({"messageType": "BrokerMigration"})");
    const auto job = enqueue(R"({"messageType": "RunnerJobRequest", "body": "{}"})");
    auto message = session.GetSingleMessage(ctx_);
    ASSERT_TRUE(message.has_value()) << message.error().Message();
    ASSERT_TRUE(session.DeleteMessage(ctx_, *message).has_value());
    ASSERT_TRUE(protocol::FetchBrokerIfNeeded(*message, ctx_, session).has_value());
    EXPECT_EQ(message->MessageID, job);
    EXPECT_EQ(message->MessageType, "RunnerJobRequest");
}

// A job's end cancels the poll the runner holds while it runs. A message
// that came in just before, and that the runner has already deleted at the
// service, is still handed over: it was nowhere else any more.
TEST_F(RunnerProtocolTest, AMessageDeletedAsThePollIsCancelledIsHandedOver) {
    const auto runner = registerRunner("runner-1", key_);
    auto created = protocol::CreateSession(ctx_, connectionOf(runner));
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    auto& session = **created;
    // The fault holds DELETE on the classic messages path for 1500 ms, so the runner's delete is
    // still pending when the poll is cancelled.
    ASSERT_EQ(call("POST", "/_admin/faults", "",
                   R"({"method": "DELETE", "path": "/tenant/{t}/_apis/distributedtask/pools/{p}/messages",
                       "status": 0, "delay_ms": 1500})")
                  .status,
              204);
    const auto id = enqueue(R"({"messageType": "PipelineAgentJobRequest", "body": "{}"})");

    auto [poll, cancel] = common::Context::WithCancel(ctx_);
    // poll is copied into the task, while session is captured by reference and stays alive until
    // next.get() returns.
    auto next = std::async(std::launch::async, [&session, poll = poll] { return session.GetNextMessage(poll); });
    // Waits until runner-1's queue is empty, meaning the service has already given up the message,
    // before cancelling.
    ASSERT_TRUE(testing::eventually([&] {
        return json(call("GET", "/_admin/runners/runner-1/messages")).at("count").as_int64() == 0;
    }));
    cancel();
    // The message must come back despite the cancel, because it is no longer queued anywhere.
    const auto message = next.get();
    ASSERT_TRUE(message.has_value()) << message.error().Message();
    EXPECT_EQ(message->MessageID, id);
}

// Reports a job the way the runner does: a timeline update, a log upload, log lines, then a finish
// event. It then reads the stored job for plan-1 through the admin API and checks each part.
TEST_F(RunnerProtocolTest, JobReportsReachTheJobStore) {
    auto connection = connectionOf(registerRunner("runner-1", key_));
    protocol::AgentJobRequestMessage job;
    job.Plan = protocol::TaskOrchestrationPlanReference{};
    job.Plan->ScopeIdentifier = "2f1e0d9c";
    job.Plan->PlanID = "plan-1";
    job.Plan->PlanType = "actions";
    job.JobID = "job-1";
    job.RequestID = 7;

    auto record = protocol::CreateTimelineEntry("", "__setup", "Set up job");
    protocol::TimelineRecordWrapper records;
    records.Count = 1;
    records.Value = {record};
    ASSERT_TRUE(protocol::UpdateTimeLine(*connection, "timeline-1", job, records).has_value());
    const auto log = protocol::UploadLogFile(*connection, "timeline-1", job, protocol::RequestBody::Raw("hello\n"));
    ASSERT_TRUE(log.has_value()) << log.error().Message();
    // The first log uploaded for the job gets id 1.
    EXPECT_EQ(*log, 1);
    protocol::TimelineRecordFeedLinesWrapper lines;
    lines.Count = 1;
    lines.Value = {"hello"};
    lines.StepID = record.ID;
    lines.StartLine = 1;
    ASSERT_TRUE(protocol::SendLogLines(*connection, *job.Plan, "timeline-1", lines).has_value());
    protocol::JobEvent completed;
    completed.JobID = job.JobID;
    completed.RequestID = job.RequestID;
    completed.Result = "Succeeded";
    ASSERT_TRUE(protocol::FinishJob(*connection, completed, *job.Plan).has_value());

    const auto stored = json(call("GET", "/_admin/jobs/plan-1"));
    EXPECT_TRUE(stored.at("finished").as_bool());
    EXPECT_EQ(text(stored.at("result")), "Succeeded");
    // hub_name takes the plan's PlanType, "actions".
    EXPECT_EQ(text(stored.at("hub_name")), "actions");
    EXPECT_EQ(text(stored.at("timelines").at(0).at("records").at(0).at("ID")), record.ID);
    EXPECT_EQ(text(stored.at("logs").at(0).at("text")), "hello\n");
    // Each console line is stored with the ID of the timeline record named by StepID.
    EXPECT_EQ(text(stored.at("console_lines").at(0).at("record_id")), record.ID);
}

}  // namespace
}  // namespace skerrow::devservice
