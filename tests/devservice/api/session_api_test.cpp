// Sessions and message queues, classic and broker, as a runner meets them.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <chrono>

#include "common/json.h"
#include "devservice/service_test.h"
#include "protocol/task_agent_message.h"
#include "protocol/task_agent_session.h"

namespace skerrow::devservice {
namespace {

using namespace std::chrono_literals;

// Each test has runner-1 registered with key_; setConfig changes service settings for the calls
// that follow within the test.
class SessionTest : public ServiceTest {
protected:
    void SetUp() override { runner_ = registerRunner("runner-1", key_); }

    void setConfig(const std::string& patch) {
        const auto answer = call("PUT", "/_admin/config", "", patch);
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    static std::string sessionsURL() { return fmt::format("{}/_apis/distributedtask/pools/1/sessions", kTenant); }
    // Classic message poll for pool 1; the sessionId query names the session, and another pool is
    // refused as unknown.
    static std::string pollURL(std::string_view sessionID) {
        return fmt::format("{}/_apis/distributedtask/pools/1/messages?runnerVersion=3.0.0&sessionId={}&status=Online",
                           kTenant, sessionID);
    }
    static std::string deleteURL(std::int64_t messageID, std::string_view sessionID) {
        return fmt::format("{}/_apis/distributedtask/pools/1/messages/{}?sessionId={}", kTenant, messageID, sessionID);
    }
    // Broker routes take the session ID in the query as well; what is "message" or "acknowledge".
    static std::string brokerURL(std::string_view what, std::string_view sessionID) {
        return fmt::format("/_broker/{}?disableUpdate=false&runnerVersion=3.0.0&sessionId={}&status=Online", what,
                           sessionID);
    }

    // The session is opened for the runner's own agent with its own token; the broker tests post
    // the same body to "/_broker/session".
    Response openSession(const RegisteredRunner& runner, const std::string& url = sessionsURL()) {
        protocol::TaskAgentSession session;
        session.OwnerName = "RUNNER";
        session.Agent = runner.Agent;
        return call("POST", url, runner.Authorization, common::json::Marshal(session));
    }

    protocol::TaskAgentSession sessionOf(const Response& answer) {
        EXPECT_EQ(answer.status, 200) << answer.body;
        protocol::TaskAgentSession session;
        EXPECT_TRUE(common::json::Unmarshal(answer.body, session).has_value()) << answer.body;
        return session;
    }

    // The admin route is given "Runner-1" while the runner registered as "runner-1", so runner
    // lookup there ignores case.
    std::int64_t enqueue(const std::string& body) {
        const auto answer = call("POST", "/_admin/runners/Runner-1/messages", "", body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json(answer).at("messageId").as_int64();
    }

    // When the answer is not a 200 with a parsable body, this fails the test and still returns an
    // empty message.
    static protocol::TaskAgentMessage messageOf(const Response& answer) {
        EXPECT_EQ(answer.status, 200) << answer.body;
        protocol::TaskAgentMessage message;
        EXPECT_TRUE(common::json::Unmarshal(answer.body, message).has_value()) << answer.body;
        return message;
    }

    boost::json::value adminSessions() { return json(call("GET", "/_admin/sessions")); }

    RegisteredRunner runner_;
};

TEST_F(SessionTest, SessionKeyUnwrapsWithTheRunnersKeyAndDecryptsJobRequests) {
    for (const bool fips : {false, true}) {
        // A hold time of 0 answers each poll at once with the message just queued; the loop
        // repeats everything with and without FIPS encryption.
        setConfig(fmt::format(R"({{"fips": {}, "message_poll_seconds": 0}})", fips));
        const auto session = sessionOf(openSession(runner_));
        EXPECT_FALSE(session.SessionID.empty());
        EXPECT_EQ(session.OwnerName, "RUNNER");
        EXPECT_EQ(session.Agent.ID, runner_.Agent.ID);
        EXPECT_EQ(session.UseFipsEncryption, fips);
        EXPECT_FALSE(session.BrokerMigrationMessage.has_value());
        ASSERT_TRUE(session.EncryptionKey.Encrypted);
        // The session key is wrapped for the runner's key: key_ unwraps it to 32 bytes and
        // otherKey_ cannot.
        const auto key = session.GetSessionKey(key_);
        ASSERT_TRUE(key.has_value()) << key.error().Message();
        EXPECT_EQ(key->size(), 32u);
        EXPECT_FALSE(session.GetSessionKey(otherKey_).has_value());

        struct Case {
            std::string request;
            std::string type;
            bool encrypted;
            std::string body;
            std::string iv;
        };
        const std::string job = R"({"jobId":"7","plan":{"planId":"p"}})";
        // Job requests are encrypted by default and cancellations are not; an explicit "encrypt"
        // overrides either, and a given iv with rawBody is passed on byte for byte without
        // encryption.
        const std::vector<Case> cases{
            {R"({"messageType": "PipelineAgentJobRequest", "body": "{\"jobId\":\"7\",\"plan\":{\"planId\":\"p\"}}"})",
             "PipelineAgentJobRequest", true, job, ""},
            {R"({"messageType": "JobCancellation", "body": "{\"jobId\":\"7\"}"})", "JobCancellation", false,
             R"({"jobId":"7"})", ""},
            {R"({"messageType": "JobCancellation", "body": "x", "encrypt": true})", "JobCancellation", true, "x", ""},
            {R"({"messageType": "PipelineAgentJobRequest", "body": "{}", "encrypt": false})", "PipelineAgentJobRequest",
             false, "{}", ""},
            {R"({"messageType": "PipelineAgentJobRequest", "iv": "bm90IGFuIGl2", "rawBody": "%%%"})",
             "PipelineAgentJobRequest", false, "%%%", "bm90IGFuIGl2"},
        };
        for (const auto& c : cases) {
            const auto id = enqueue(c.request);
            const auto message = messageOf(call("GET", pollURL(session.SessionID), runner_.Authorization));
            EXPECT_EQ(message.MessageID, id) << c.request;
            EXPECT_EQ(message.MessageType, c.type) << c.request;
            // An encrypted body differs from the plain text, carries an IV and decrypts with the
            // unwrapped session key to the body that was queued.
            if (c.encrypted) {
                EXPECT_FALSE(message.IV.empty()) << c.request;
                EXPECT_NE(message.Body, c.body) << c.request;
                const auto plain = message.DecryptBody(*key);
                ASSERT_TRUE(plain.has_value()) << plain.error().Message();
                EXPECT_EQ(*plain, c.body) << c.request;
            } else {
                EXPECT_EQ(message.IV, c.iv) << c.request;
                EXPECT_EQ(message.Body, c.body) << c.request;
            }
            // Deleting each message keeps the next case's poll from getting it again, since a
            // classic poll returns the oldest undeleted message.
            EXPECT_EQ(call("DELETE", deleteURL(id, session.SessionID), runner_.Authorization).status, 204);
        }
    }
}

TEST_F(SessionTest, ClassicPollRedeliversUntilTheMessageIsDeleted) {
    setConfig(R"({"message_poll_seconds": 0})");
    const auto session = sessionOf(openSession(runner_));
    const auto first = enqueue(R"({"messageType": "JobCancellation", "body": "one"})");
    const auto second = enqueue(R"({"messageType": "JobCancellation", "body": "two"})");
    EXPECT_GT(second, first);

    // The first message is handed out again until it is deleted; message IDs grow with each
    // enqueue.
    EXPECT_EQ(messageOf(call("GET", pollURL(session.SessionID), runner_.Authorization)).MessageID, first);
    EXPECT_EQ(messageOf(call("GET", pollURL(session.SessionID), runner_.Authorization)).MessageID, first);
    EXPECT_EQ(call("DELETE", deleteURL(first, session.SessionID), runner_.Authorization).status, 204);
    // A second delete of the same message is 404 and names the exception type a runner expects.
    const auto again = call("DELETE", deleteURL(first, session.SessionID), runner_.Authorization);
    EXPECT_EQ(again.status, 404);
    EXPECT_NE(again.body.find("TaskAgentMessageNotFoundException"), std::string::npos);
    EXPECT_EQ(messageOf(call("GET", pollURL(session.SessionID), runner_.Authorization)).MessageID, second);
    EXPECT_EQ(call("DELETE", deleteURL(second, session.SessionID), runner_.Authorization).status, 204);
    // With nothing left, the poll answers 204.
    EXPECT_EQ(call("GET", pollURL(session.SessionID), runner_.Authorization).status, 204);

    const auto listed = adminSessions();
    ASSERT_EQ(listed.at("count").as_int64(), 1);
    EXPECT_EQ(text(listed.at("sessions").at(0).at("kind")), "classic");
    EXPECT_EQ(text(listed.at("sessions").at(0).at("runner")), "runner-1");
    EXPECT_EQ(text(listed.at("sessions").at(0).at("status")), "Online");
    // Four polls were answered on this session: two for the first message, one for the second and
    // one empty.
    EXPECT_EQ(listed.at("sessions").at(0).at("polls").as_int64(), 4);
    EXPECT_EQ(call("DELETE", fmt::format("{}/{}", sessionsURL(), session.SessionID), runner_.Authorization).status,
              204);
    EXPECT_EQ(adminSessions().at("count").as_int64(), 0);
}

TEST_F(SessionTest, PollIsHeldUntilAMessageComesOrTheHoldTimeEnds) {
    setConfig(R"({"message_poll_seconds": 1})");
    const auto session = sessionOf(openSession(runner_));
    // send returns a future, so the test can watch the poll while it is held for the configured
    // second.
    auto empty = send("GET", pollURL(session.SessionID), runner_.Authorization);
    // The poll is still pending after 200 ms, then answered within 10 s with an empty 204 once the
    // hold time passes.
    EXPECT_EQ(empty.wait_for(200ms), std::future_status::timeout);
    ASSERT_EQ(empty.wait_for(10s), std::future_status::ready);
    const auto answer = empty.get();
    EXPECT_EQ(answer.status, 204);
    EXPECT_TRUE(answer.body.empty());

    // The longer hold applies to the poll sent after it; the admin list counts that poll as held
    // until the enqueue below answers it with the new message.
    setConfig(R"({"message_poll_seconds": 60})");
    auto held = send("GET", pollURL(session.SessionID), runner_.Authorization);
    EXPECT_EQ(adminSessions().at("sessions").at(0).at("held_polls").as_int64(), 1);
    const auto id = enqueue(R"({"messageType": "JobCancellation", "body": "now"})");
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(messageOf(held.get()).MessageID, id);
    EXPECT_EQ(adminSessions().at("sessions").at(0).at("held_polls").as_int64(), 0);
}

TEST_F(SessionTest, MessageQueuedWithoutASessionWaitsForTheNextOne) {
    setConfig(R"({"message_poll_seconds": 0})");
    // Queued before any session exists; the job request is encrypted when a session delivers it.
    const auto id = enqueue(R"({"messageType": "PipelineAgentJobRequest", "body": "job"})");
    const auto session = sessionOf(openSession(runner_));
    const auto message = messageOf(call("GET", pollURL(session.SessionID), runner_.Authorization));
    EXPECT_EQ(message.MessageID, id);
    EXPECT_EQ(message.DecryptBody(session.GetSessionKey(key_).value()).value(), "job");

    // A new session replaces the old one; the undeleted message reaches it,
    // encrypted under its own key.
    const auto next = sessionOf(openSession(runner_));
    // The replaced session's ID is now refused as expired.
    const auto gone = call("GET", pollURL(session.SessionID), runner_.Authorization);
    EXPECT_EQ(gone.status, 404);
    EXPECT_NE(gone.body.find("TaskAgentSessionExpiredException"), std::string::npos);
    const auto again = messageOf(call("GET", pollURL(next.SessionID), runner_.Authorization));
    EXPECT_EQ(again.MessageID, id);
    // The same message ID, now decrypted with the new session's key.
    EXPECT_EQ(again.DecryptBody(next.GetSessionKey(key_).value()).value(), "job");
}

TEST_F(SessionTest, BrokerTakesDeliveredMessagesAndKeepsAcknowledgements) {
    setConfig(R"({"message_poll_seconds": 0})");
    const auto session = sessionOf(openSession(runner_, "/_broker/session"));
    // The body is marshalled as a JSON string, so the queued body is the request text itself and
    // comes back unchanged.
    const auto request = R"({"id":"job-1","runner_request_id":"req-1","run_service_url":"http://run"})";
    const auto id = enqueue(fmt::format(R"({{"messageType": "RunnerJobRequest", "body": {}}})",
                                        common::json::Marshal(std::string(request))));
    const auto message = messageOf(call("GET", brokerURL("message", session.SessionID), runner_.Authorization));
    EXPECT_EQ(message.MessageID, id);
    EXPECT_EQ(message.Body, request);
    // A broker message carries no IV: its body is not encrypted.
    EXPECT_TRUE(message.IV.empty());
    // The broker takes the message on delivery, so a second poll finds nothing, unlike the classic
    // queue, which redelivers until a delete.
    EXPECT_EQ(call("GET", brokerURL("message", session.SessionID), runner_.Authorization).status, 204);

    // An acknowledgement needs a runnerRequestId (an empty object is 400), and accepted ones are
    // listed on the session.
    EXPECT_EQ(call("POST", brokerURL("acknowledge", session.SessionID), runner_.Authorization,
                   R"({"runnerRequestId": "req-1"})")
                  .status,
              204);
    EXPECT_EQ(call("POST", brokerURL("acknowledge", session.SessionID), runner_.Authorization, "{}").status, 400);
    const auto listed = adminSessions().at("sessions").at(0);
    EXPECT_EQ(text(listed.at("kind")), "broker");
    EXPECT_EQ(text(listed.at("acknowledged").at(0)), "req-1");

    // The broker session is deleted by the token alone; a second delete finds none and answers
    // 404.
    EXPECT_EQ(call("DELETE", "/_broker/session", runner_.Authorization).status, 204);
    EXPECT_EQ(adminSessions().at("count").as_int64(), 0);
    EXPECT_EQ(call("DELETE", "/_broker/session", runner_.Authorization).status, 404);
}

TEST_F(SessionTest, HeldBrokerPollOfAClientThatWentKeepsTheMessage) {
    setConfig(R"({"message_poll_seconds": 60})");
    const auto session = sessionOf(openSession(runner_, "/_broker/session"));
    // A cancelable context stands for the client; cancelling it drops the held poll.
    auto [client, leave] = common::Context::WithCancel(common::Context::Background());
    auto abandoned = send("GET", brokerURL("message", session.SessionID), runner_.Authorization, "", client);
    leave();
    ASSERT_EQ(abandoned.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(abandoned.get(), std::future_error);  // dropped unanswered
    // The dropped poll is no longer counted as held.
    EXPECT_EQ(adminSessions().at("sessions").at(0).at("held_polls").as_int64(), 0);

    // A message queued after the client left stays in the runner's queue (count 1) until a live
    // poll takes it (count 0).
    const auto id = enqueue(R"({"messageType": "JobCancellation", "body": "kept"})");
    EXPECT_EQ(json(call("GET", "/_admin/runners/runner-1/messages")).at("count").as_int64(), 1);
    EXPECT_EQ(messageOf(call("GET", brokerURL("message", session.SessionID), runner_.Authorization)).MessageID, id);
    EXPECT_EQ(json(call("GET", "/_admin/runners/runner-1/messages")).at("count").as_int64(), 0);
}

TEST_F(SessionTest, ExpiryAndDenialAnswerTheNextPolls) {
    setConfig(R"({"message_poll_seconds": 60})");
    auto session = sessionOf(openSession(runner_));
    auto held = send("GET", pollURL(session.SessionID), runner_.Authorization);
    // Expiry answers the session's held poll with 404 and the expired exception, removes the
    // session from the admin list, and a second expiry finds no session.
    const auto expired = call("POST", "/_admin/sessions/expire", "", R"({"runner": "runner-1"})");
    ASSERT_EQ(expired.status, 200) << expired.body;
    EXPECT_EQ(text(json(expired).at("session_id")), session.SessionID);
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    const auto answer = held.get();
    EXPECT_EQ(answer.status, 404);
    EXPECT_NE(answer.body.find("TaskAgentSessionExpiredException"), std::string::npos);
    EXPECT_EQ(call("GET", pollURL(session.SessionID), runner_.Authorization).status, 404);
    EXPECT_EQ(adminSessions().at("count").as_int64(), 0);
    EXPECT_EQ(call("POST", "/_admin/sessions/expire", "", R"({"runner": "runner-1"})").status, 404);

    session = sessionOf(openSession(runner_));
    held = send("GET", pollURL(session.SessionID), runner_.Authorization);
    // A denial count of 2 answers two polls with 403, the held one now and the next one below; the
    // third poll gets a normal 204 again.
    ASSERT_EQ(call("POST", "/_admin/sessions/deny", "", R"({"runner": "runner-1", "count": 2})").status, 204);
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(held.get().status, 403);
    // A hold time of 0 makes the following polls return at once.
    setConfig(R"({"message_poll_seconds": 0})");
    const auto denied = call("GET", pollURL(session.SessionID), runner_.Authorization);
    EXPECT_EQ(denied.status, 403);
    EXPECT_NE(denied.body.find("AccessDeniedException"), std::string::npos);
    EXPECT_EQ(call("GET", pollURL(session.SessionID), runner_.Authorization).status, 204);

    // A count of 0 is refused, and so is an unknown runner.
    EXPECT_EQ(call("POST", "/_admin/sessions/deny", "", R"({"runner": "runner-1", "count": 0})").status, 400);
    EXPECT_EQ(call("POST", "/_admin/sessions/deny", "", R"({"runner": "nobody", "count": 1})").status, 404);
}

TEST_F(SessionTest, InjectedFaultsReachTheSessionRoutes) {
    setConfig(R"({"message_poll_seconds": 0})");
    const auto session = sessionOf(openSession(runner_, "/_broker/session"));
    // Faults are used in the order added and each matching call uses up one: first a 500, then a
    // normal 204 answered after 30 ms, then a call with no delay.
    ASSERT_EQ(
        call("POST", "/_admin/faults", "", R"({"method": "GET", "path": "/_broker/message", "status": 500})").status,
        204);
    ASSERT_EQ(call("POST", "/_admin/faults", "", R"({"path": "/_broker/message", "status": 0, "delay_ms": 30})").status,
              204);
    EXPECT_EQ(call("GET", brokerURL("message", session.SessionID), runner_.Authorization).status, 500);
    const auto delayed = call("GET", brokerURL("message", session.SessionID), runner_.Authorization);
    EXPECT_EQ(delayed.status, 204);
    EXPECT_EQ(delayed.delay, 30ms);
    EXPECT_EQ(call("GET", brokerURL("message", session.SessionID), runner_.Authorization).delay, 0ms);
}

TEST_F(SessionTest, SessionCallsNeedTheRunnersOwnToken) {
    setConfig(R"({"message_poll_seconds": 0})");
    const auto other = registerRunner("runner-2", otherKey_);
    const auto session = sessionOf(openSession(runner_));
    // A service token is valid for the scope but is not a runner's, so session routes refuse it
    // with 401.
    const auto service = "Bearer " + authenticate("register", token("registration-token")).Token;
    // A session body naming runner-1's agent, to be posted below with runner-2's token.
    protocol::TaskAgentSession foreign;
    foreign.Agent = runner_.Agent;

    struct Case {
        std::string name;
        std::string method;
        std::string target;
        std::string authorization;
        std::string body;
        int status;
        std::string exception;
    };
    // Another runner's token is 403 with AccessDeniedException, a missing or non-runner token 401;
    // pool 2 and an unknown session are 404, each with its own exception name.
    const std::vector<Case> cases{
        {"poll with another runner's token", "GET", pollURL(session.SessionID), other.Authorization, "", 403,
         "AccessDeniedException"},
        {"broker poll with another runner's token", "GET", brokerURL("message", session.SessionID), other.Authorization,
         "", 403, "AccessDeniedException"},
        {"delete with another runner's token", "DELETE", fmt::format("{}/{}", sessionsURL(), session.SessionID),
         other.Authorization, "", 403, "AccessDeniedException"},
        {"session for another runner's agent", "POST", sessionsURL(), other.Authorization,
         common::json::Marshal(foreign), 403, "AccessDeniedException"},
        {"no token", "GET", pollURL(session.SessionID), "", "", 401, "UnauthorizedRequestException"},
        {"service token", "GET", pollURL(session.SessionID), service, "", 401, "UnauthorizedRequestException"},
        {"broker without a runner's token", "POST", "/_broker/session", service, "{}", 401,
         "UnauthorizedRequestException"},
        {"other pool", "GET",
         fmt::format("{}/_apis/distributedtask/pools/2/messages?sessionId={}", kTenant, session.SessionID),
         runner_.Authorization, "", 404, "TaskAgentPoolNotFoundException"},
        {"unknown session", "GET", pollURL("no-such-session"), runner_.Authorization, "", 404,
         "TaskAgentSessionExpiredException"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.target, c.authorization, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
        EXPECT_NE(answer.body.find(c.exception), std::string::npos) << c.name << ": " << answer.body;
    }
    // None of the refused calls added or removed a session.
    EXPECT_EQ(adminSessions().at("count").as_int64(), 1);

    // A runner deleted at the service: its session is gone, its token no
    // longer opens one, and a new token is refused as "invalid_client".
    EXPECT_EQ(call("DELETE", fmt::format("{}/_apis/distributedtask/pools/1/agents/{}", kTenant, runner_.Agent.ID),
                   service)
                  .status,
              204);
    // Deleting the agent with the service token also ends runner-1's session.
    EXPECT_EQ(adminSessions().at("count").as_int64(), 0);
    EXPECT_EQ(openSession(runner_).status, 401);
    // A fresh assertion signed with runner-1's key and client ID is answered with an OAuth error,
    // not a token.
    EXPECT_EQ(text(json(exchange(assertionFor(key_, runner_.Agent.Authorization.ClientID))).at("error")),
              "invalid_client");
}

TEST_F(SessionTest, BrokerSettingsSendRunnersToTheBroker) {
    setConfig(R"({"broker": true, "message_poll_seconds": 0})");
    // Registered while broker is on, so its agent properties point it at the broker route; runner_
    // was registered earlier and has no such property.
    const auto brokered = registerRunner("runner-3", otherKey_);
    EXPECT_EQ(brokered.Agent.Properties.LookupBool("UseV2Flow"), true);
    EXPECT_EQ(brokered.Agent.Properties.LookupString("ServerUrlV2"), fmt::format("{}/_broker", kBase));
    EXPECT_FALSE(runner_.Agent.Properties.LookupBool("UseV2Flow").has_value());

    setConfig(R"({"broker": false, "broker_migration": true})");
    // With broker_migration on, opening a session yields only a migration message naming the
    // broker, with no session ID and no session kept.
    const auto migration = sessionOf(openSession(runner_));
    EXPECT_TRUE(migration.SessionID.empty());
    ASSERT_TRUE(migration.BrokerMigrationMessage.has_value());
    EXPECT_EQ(migration.BrokerMigrationMessage->BrokerBaseURL, fmt::format("{}/_broker", kBase));
    EXPECT_EQ(adminSessions().at("count").as_int64(), 0);

    // A "BrokerMigration" message in the classic queue names the broker, where
    // the runner fetches the message that follows it with its classic session.
    setConfig(R"({"broker_migration": false})");
    const auto session = sessionOf(openSession(runner_));
    // A BrokerMigration queued ahead of a job: the classic poll returns it first, with a body
    // naming the broker URL.
    const auto migrate = enqueue(R"({"messageType": "BrokerMigration"})");
    const auto job = enqueue(R"({"messageType": "RunnerJobRequest", "body": "{}"})");
    const auto first = messageOf(call("GET", pollURL(session.SessionID), runner_.Authorization));
    EXPECT_EQ(first.MessageID, migrate);
    protocol::BrokerMigration target;
    ASSERT_TRUE(common::json::Unmarshal(first.Body, target).has_value()) << first.Body;
    EXPECT_EQ(target.BrokerBaseURL, fmt::format("{}/_broker", kBase));
    EXPECT_EQ(call("DELETE", deleteURL(migrate, session.SessionID), runner_.Authorization).status, 204);
    // The broker route accepts the classic session ID and hands out the next message of the same
    // queue, so the classic poll then finds nothing.
    const auto fetched = call("GET",
                              fmt::format("/_broker/message?runnerVersion=3.0.0&sessionId={}&status=Online",
                                          session.SessionID),
                              runner_.Authorization);
    EXPECT_EQ(messageOf(fetched).MessageID, job);
    EXPECT_EQ(call("GET", pollURL(session.SessionID), runner_.Authorization).status, 204);
}

}  // namespace
}  // namespace skerrow::devservice
