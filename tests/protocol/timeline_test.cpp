/*
 * Tests the timeline record helpers and nearby protocol types: a new entry's defaults and its
 * Start and Complete transitions, the JSON wire form of a record and of a job-completed event,
 * broker URL selection from agent properties, and decryption of an agent message. Records are
 * built by CreateTimelineEntry, changed through Start and Complete, and serialised with
 * common::json Marshal and Unmarshal. A Marshal, Unmarshal, Marshal round trip must give back the
 * same text. Each test builds its own values and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/json.h"
#include "protocol/agent_message_connection.h"
#include "protocol/timeline_calls.h"
#include "protocol/timeline_record.h"

namespace skerrow::protocol {
namespace {

TEST(TimelineRecordTest, EntryStartAndComplete) {
    auto record = CreateTimelineEntry("job-id", "__setup", "Set up Job");
    // 36 characters is the length of a hyphenated UUID string. The second call checks that each
    // entry gets a fresh ID that is not derived from its arguments.
    EXPECT_EQ(record.ID.size(), 36u);
    EXPECT_NE(record.ID, CreateTimelineEntry("job-id", "__setup", "Set up Job").ID);
    EXPECT_EQ(record.ParentID, "job-id");
    EXPECT_EQ(record.Type, "Task");
    EXPECT_EQ(record.WorkerName, "skerrow");
    EXPECT_EQ(record.State, "Pending");
    EXPECT_EQ(record.Order, 1);
    // 19 characters of date and time, a dot, 7 fractional digits and the trailing Z add up to 28.
    ASSERT_EQ(record.LastModified.size(), 28u);  // 2024-05-01T12:00:00.1234560Z
    EXPECT_EQ(record.LastModified.back(), 'Z');

    // Completed without a start: no start time, a finish time.
    auto failed = record;
    // Complete takes FinishTime and LastModified from one timestamp, which the equality below
    // relies on. It sets State to Completed and PercentComplete to 100 whatever result it is
    // given.
    failed.Complete("Failed");
    EXPECT_EQ(failed.StartTime, "");
    ASSERT_TRUE(failed.FinishTime);
    EXPECT_EQ(failed.LastModified, *failed.FinishTime);
    EXPECT_EQ(failed.State, "Completed");
    EXPECT_EQ(failed.Result, "Failed");
    EXPECT_EQ(failed.PercentComplete, 100);

    // Starting again clears the finish time.
    failed.Start();
    EXPECT_EQ(failed.State, "InProgress");
    EXPECT_FALSE(failed.FinishTime);
    EXPECT_EQ(failed.PercentComplete, 0);
    EXPECT_EQ(failed.StartTime, failed.LastModified);
}

TEST(TimelineRecordTest, WireForm) {
    auto record = CreateTimelineEntry("p", "r", "n");
    auto json = boost::json::parse(common::json::Marshal(record)).as_object();
    // Optional fields are null when absent; lists and maps are empty.
    for (const char* key : {"FinishTime", "CurrentOperation", "Result", "ResultCode", "Log", "Details", "Identifier"}) {
        ASSERT_TRUE(json.contains(key)) << key;
        EXPECT_TRUE(json.at(key).is_null()) << key;
    }
    // Unlike the optional scalars, empty containers are written as [] and {} rather than null.
    EXPECT_TRUE(json.at("Issues").as_array().empty());
    EXPECT_TRUE(json.at("PreviousAttempts").as_array().empty());
    EXPECT_TRUE(json.at("Variables").as_object().empty());

    // Two default-constructed attempts and one variable with its flag set check that nested
    // records and map values survive Unmarshal. Comparing the re-marshalled text also pins field
    // order and default values.
    record.PreviousAttempts.resize(2);
    record.Variables["v"] = VariableValue{"x", true};
    TimelineRecord back;
    ASSERT_TRUE(common::json::Unmarshal(common::json::Marshal(record), back));
    EXPECT_EQ(back.PreviousAttempts.size(), 2u);
    EXPECT_EQ(back.Variables.at("v"), (VariableValue{"x", true}));
    EXPECT_EQ(common::json::Marshal(back), common::json::Marshal(record));
}

TEST(JobEventTest, OutputsOnlyWhenThereAreSome) {
    JobEvent event;
    event.JobID = "j";
    event.RequestID = 3;
    event.Result = "Succeeded";
    // With an empty Outputs map the key is left out of the text entirely. Name comes out as
    // JobCompleted even though it is never set.
    EXPECT_EQ(common::json::Marshal(event),
              R"({"Name":"JobCompleted","JobID":"j","RequestID":3,"Result":"Succeeded"})");
    // Once the map holds an entry, Outputs appears, and each value is written as an object with a
    // Value field.
    event.Outputs["out"] = VariableValue{"1", false};
    auto json = boost::json::parse(common::json::Marshal(event)).as_object();
    EXPECT_EQ(json.at("Outputs").at("out").at("Value"), "1");
}

TEST(BrokerURLTest, FromTheAgentsProperties) {
    struct Case {
        std::string properties;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {R"({"UseV2Flow": true, "ServerUrlV2": "https://broker.example/b/"})", "https://broker.example/b"},
        {R"({"UseV2Flow": true, "ServerUrlV2": "https://broker.example"})", "https://broker.example"},
        {R"({"UseV2Flow": true})", std::nullopt},
        {R"({"UseV2Flow": false, "ServerUrlV2": "https://broker.example"})", std::nullopt},
        {R"({"ServerUrlV2": "https://broker.example"})", std::nullopt},
    };
    for (const auto& c : cases) {
        TaskAgent agent;
        ASSERT_TRUE(common::json::Unmarshal(c.properties, agent.Properties)) << c.properties;
        EXPECT_EQ(BrokerURL(agent), c.url) << c.properties;
    }
}

TEST(DecryptTest, BodyWithoutIVIsPlain) {
    AgentMessageConnection session(std::make_shared<VssConnection>(), TaskAgentSession{}, "");
    TaskAgentMessage message{.MessageID = 1, .MessageType = "x", .IV = "", .Body = "aGVsbG8="};
    // With an empty IV the body is returned unchanged, still in its encoded form, and the session
    // is not used.
    auto body = Decrypt(message, session);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "aGVsbG8=");

    // With an IV the session's key is needed; a session without one fails
    // cleanly.
    message.IV = "AAAAAAAAAAAAAAAAAAAAAA==";
    EXPECT_FALSE(Decrypt(message, session));
}

}  // namespace
}  // namespace skerrow::protocol
