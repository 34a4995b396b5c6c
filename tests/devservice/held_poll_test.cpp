// Held message polls on a real server: they take no thread, end when their
// client goes, and leave their connection usable once answered.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "common/http.h"
#include "common/json.h"
#include "devservice/server/http_server.h"
#include "protocol/task_agent_message.h"
#include "protocol/task_agent_session.h"
#include "raw_connection.h"
#include "service_test.h"

namespace skerrow::devservice {
namespace {

using namespace std::chrono_literals;

// Runs the service behind a real HttpServer so that polls travel over sockets. Each test calls
// start first, because every helper below relies on server_ and runner_ being set.
class HeldPollTest : public ServiceTest {
protected:
    void start(bool tls) {
        ServerOptions options;
        options.tls = tls;
        // With only two threads, the 41st request in the first test can be answered only if a held
        // poll occupies no thread while it waits.
        options.threads = 2;
        // Every request goes to service_ along with its Responder. A held poll is one whose
        // respond is called later, after this handler has returned.
        auto started = HttpServer::Start(options, [this](const Request& request, const Responder& respond) {
            service_.Handle(request, respond);
        });
        ASSERT_TRUE(started.has_value()) << started.error().Message();
        server_ = std::move(*started);
        runner_ = registerRunner("runner-1", key_);
        // A 60-second poll time keeps a poll with nothing queued held long enough for the test to
        // count it and then enqueue.
        ASSERT_EQ(call("PUT", "/_admin/config", "", R"({"message_poll_seconds": 60})").status, 200);
    }

    void TearDown() override {
        // Held polls keep their connections: they end before the server goes.
        call("POST", "/_admin/sessions/expire", "", R"({"runner": "runner-1"})");
        // Stop is called only when start produced a server.
        if (server_) server_->Stop();
    }

    // Posts a TaskAgentSession owned by "RUNNER" for the registered agent to the given URL, which
    // is either the classic pool sessions route or the broker one. Returns the SessionID read from
    // the answer.
    std::string openSession(std::string_view url) {
        protocol::TaskAgentSession session;
        session.OwnerName = "RUNNER";
        session.Agent = runner_.Agent;
        const auto answer = call("POST", url, runner_.Authorization, common::json::Marshal(session));
        EXPECT_EQ(answer.status, 200) << answer.body;
        return text(json(answer).at("SessionID"));
    }

    // Builds a raw classic message poll for the session. It sends no Connection header, so under
    // HTTP/1.1 the server keeps the socket open afterwards, which the first test reuses.
    std::string pollRequest(std::string_view sessionID) const {
        return fmt::format(
            "GET {}/_apis/distributedtask/pools/1/messages?sessionId={}&status=Online HTTP/1.1\r\nHost: h\r\n"
            "Authorization: {}\r\n\r\n",
            kTenant, sessionID, runner_.Authorization);
    }

    // Waits (at most 30 seconds) until the session holds this many polls.
    void awaitHeld(std::int64_t count) {
        // Checks every 5 ms until the count matches or the deadline passes. The assertion that
        // follows reports the last count seen.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (held() != count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(held(), count);
    }

    std::int64_t held() {
        const auto sessions = json(call("GET", "/_admin/sessions"));
        // Returns -1 when no session exists, so awaitHeld(0) does not pass just because the
        // session has gone.
        return sessions.at("count").as_int64() == 0 ? -1 : sessions.at("sessions").at(0).at("held_polls").as_int64();
    }

    // Queues one JobCancellation with an empty JSON body for runner-1 and returns its messageId,
    // which the tests compare with what the polls receive.
    std::int64_t enqueue() {
        const auto answer = call("POST", "/_admin/runners/runner-1/messages", "",
                                 R"({"messageType": "JobCancellation", "body": "{}"})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json(answer).at("messageId").as_int64();
    }

    std::unique_ptr<HttpServer> server_;
    RegisteredRunner runner_;
};

// Forty connections each send one poll and stay open. Another request must still get 201, and then
// a single enqueued message must answer all forty polls with its id.
TEST_F(HeldPollTest, DozensOfHeldPollsLeaveTheServerFree) {
    start(false);
    const auto sessionID = openSession(fmt::format("{}/_apis/distributedtask/pools/1/sessions", kTenant));
    std::vector<std::unique_ptr<Connection>> polls;
    for (int i = 0; i < 40; ++i) {
        polls.push_back(std::make_unique<Connection>(server_->BaseURL()));
        polls.back()->Send(pollRequest(sessionID));
    }
    awaitHeld(40);

    Connection other(server_->BaseURL());
    other.Send(
        fmt::format("POST {}/actions/runners/registration-token HTTP/1.1\r\nHost: h\r\nAuthorization: {}\r\n\r\n",
                    kRepository, pat()));
    // Receive gives up after 30 seconds with an empty string, so a starved request fails this
    // check instead of hanging the test.
    EXPECT_TRUE(other.Receive().starts_with("HTTP/1.1 201 ")) << "a held poll starves other requests";

    const auto id = enqueue();
    for (auto& poll : polls) {
        const auto answer = poll->Receive();
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
        protocol::TaskAgentMessage message;
        // Skipping past the first blank line leaves exactly the body, because Receive has already
        // cut the answer at its Content-Length.
        ASSERT_TRUE(common::json::Unmarshal(answer.substr(answer.find("\r\n\r\n") + 4), message).has_value());
        EXPECT_EQ(message.MessageID, id);
    }
    // The connection of an answered poll takes the next request.
    polls.front()->Send(fmt::format(
        "DELETE {}/_apis/distributedtask/pools/1/messages/{}?sessionId={} HTTP/1.1\r\nHost: h\r\nAuthorization: "
        "{}\r\n\r\n",
        kTenant, id, sessionID, runner_.Authorization));
    // A 204 on the same socket shows that answering the held poll left its connection ready to
    // read a further request.
    EXPECT_TRUE(polls.front()->Receive().starts_with("HTTP/1.1 204 "));
}

// Closing the client while its broker poll is held must drop the held count to 0. A message queued
// afterwards must not be taken by the gone poll, so it stays queued.
TEST_F(HeldPollTest, PollOfAClientThatWentEndsAndLeavesTheMessageQueued) {
    start(false);
    const auto sessionID = openSession("/_broker/session");
    auto poll = std::make_unique<Connection>(server_->BaseURL());
    poll->Send(
        fmt::format("GET /_broker/message?sessionId={}&status=Online HTTP/1.1\r\nHost: h\r\nAuthorization: "
                    "{}\r\n\r\n",
                    sessionID, runner_.Authorization));
    awaitHeld(1);
    // Destroying the Connection closes its socket, and the server has to notice the peer closing.
    poll.reset();
    awaitHeld(0);
    enqueue();
    EXPECT_EQ(json(call("GET", "/_admin/runners/runner-1/messages")).at("count").as_int64(), 1);
}

// The first poll ends only when cancelled, and Do must fail. The second is answered by an enqueue.
// With a poll time of 0, the third gets an immediate 204.
TEST_F(HeldPollTest, HeldPollsOverTLSAnswerAndEndWithTheirClient) {
    start(true);
    const auto sessionID = openSession("/_broker/session");
    common::http::ClientOptions options;
    // Certificate checks are skipped so the client accepts whatever certificate the test server
    // presents.
    options.SkipTLSVerify = true;
    const common::http::Client client(options);
    common::http::Request poll;
    poll.URL = fmt::format("{}/_broker/message?sessionId={}&status=Online", server_->BaseURL(), sessionID);
    poll.Header = {{"Authorization", runner_.Authorization}};

    auto [context, cancel] = common::Context::WithCancel(common::Context::Background());
    // Nothing is queued and a hold lasts 60 seconds, so only cancel() can end this Do.
    std::jthread abandoned([&] { EXPECT_FALSE(client.Do(context, poll).has_value()); });
    awaitHeld(1);
    cancel();
    abandoned.join();
    awaitHeld(0);

    common::Result<common::http::Response> answered;
    // answered is written only on this thread and read only after join, so it needs no lock.
    std::jthread waiting([&] { answered = client.Do(common::Context::Background(), poll); });
    awaitHeld(1);
    const auto id = enqueue();
    waiting.join();
    ASSERT_TRUE(answered.has_value()) << answered.error().Message();
    EXPECT_EQ(answered->Status, 200);
    EXPECT_NE(answered->Body.find(fmt::format("\"MessageID\":{}", id)), std::string::npos) << answered->Body;

    // A poll time of 0 answers a poll at once with 204 when nothing is queued, instead of holding
    // it.
    ASSERT_EQ(call("PUT", "/_admin/config", "", R"({"message_poll_seconds": 0})").status, 200);
    const auto empty = client.Do(common::Context::Background(), poll);
    ASSERT_TRUE(empty.has_value()) << empty.error().Message();
    EXPECT_EQ(empty->Status, 204);
}

}  // namespace
}  // namespace skerrow::devservice
