/*
 * Opens, restores and ends a runner's message session, and polls it, talking either to the classic
 * pool queue through named routes or, when ServerV2URL is set, to a broker through plain URLs.
 * CreateSession takes the broker from the agent's properties, and CreateSessionExt follows a
 * classic answer's migration to a broker. GetNextMessage drives the poll loop: GetSingleMessage
 * fetches a message, DeleteMessage removes or acknowledges it, and FetchBrokerIfNeeded swaps a
 * migration message for the broker's message, these last two under a detached time limit.
 * SessionKey unwraps the session key once under a mutex, and Decrypt uses it only for bodies that
 * carry an IV.
 */
#include "protocol/agent_message_connection.h"

#include <fmt/format.h>

#include <chrono>

#include "common/console.h"
#include "common/json.h"
#include "common/strings.h"
#include "common/url.h"
#include "protocol/wire.h"

namespace skerrow::protocol {

namespace {

constexpr std::string_view kRunnerVersion = "3.0.0";
// Sent as OwnerName in every session this file creates, on the classic queue and at a broker
// alike.
constexpr std::string_view kOwnerName = "RUNNER";
// Tries of the migration fetch in FetchBrokerIfNeeded. A failed try waits 5 × attempt seconds (5,
// 10, 15, 20, then 25 before the last error is returned).
constexpr int kBrokerAttempts = 5;
// How long deleting (acknowledging) a message in hand, and fetching the
// message a migration names, may take once the poll's context has ended.
constexpr auto kMessageSettleLimit = std::chrono::seconds(60);

// The only route value of the classic session and message calls; Delete and DeleteMessage add
// "sessionId" or "messageId" to a copy of it.
RouteValues poolRoute(const VssConnection& connection) { return {{"poolId", std::to_string(connection.PoolID)}}; }

// Body of the broker acknowledge POST, a JSON object with the single key "runnerRequestId".
struct AcknowledgeRequest {
    std::string RunnerRequestID;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"runnerRequestId", &AcknowledgeRequest::RunnerRequestID});
    }
};

}  // namespace

std::optional<std::string> BrokerURL(const TaskAgent& agent) {
    // A missing "UseV2Flow" and a false one both give no broker, so the classic queue is used.
    if (agent.Properties.LookupBool("UseV2Flow") != true) return std::nullopt;
    auto url = agent.Properties.LookupString("ServerUrlV2");
    if (!url) return std::nullopt;
    // Only one trailing slash is dropped, so a value ending in "//" keeps one. This matters
    // because callers append "/session" and "/message".
    if (url->ends_with('/')) url->pop_back();
    return url;
}

AgentMessageConnection::AgentMessageConnection(std::shared_ptr<VssConnection> connection,
                                               protocol::TaskAgentSession session, std::string serverV2URL)
    : Connection(std::move(connection)), TaskAgentSession(std::move(session)), ServerV2URL(std::move(serverV2URL)) {}

// Without a TaskAgent on the connection, a default one is used; its properties give no broker, so
// the url is empty and the session starts on the classic queue.
common::Result<std::unique_ptr<AgentMessageConnection>> CreateSession(const common::Context& ctx,
                                                                      std::shared_ptr<VssConnection> connection) {
    auto agent = connection->TaskAgent.value_or(TaskAgent{});
    return CreateSessionExt(ctx, std::move(connection), BrokerURL(agent).value_or(""));
}

common::Result<std::unique_ptr<AgentMessageConnection>> CreateSessionExt(const common::Context& ctx,
                                                                         std::shared_ptr<VssConnection> connection,
                                                                         std::string url) {
    // A classic answer may send the runner to a broker; a broker's answer is
    // taken as it is.
    for (;;) {
        // Each pass builds a fresh session, so nothing decoded from a classic answer (such as
        // BrokerMigrationMessage) is sent on to the broker.
        TaskAgentSession session;
        session.Agent = connection->TaskAgent.value_or(TaskAgent{});
        session.UseFipsEncryption = false;
        session.OwnerName = kOwnerName;
        if (!url.empty()) {
            // The broker's answer is decoded into the same session object that was sent, and it is
            // never checked for a migration, so this branch always ends the loop.
            auto status = connection->RequestWithContext2(ctx, "POST", url + "/session", "", JSONBody(session),
                                                          DecodeInto(session));
            if (!status) return common::Fail(status.error());
        } else {
            auto status = connection->RequestWithContext(ctx, kSessions, "POST", poolRoute(*connection), {},
                                                         JSONBody(session), DecodeInto(session));
            if (!status) return common::Fail(status.error());
            if (session.BrokerMigrationMessage) {
                // A non-empty BrokerBaseURL sends the next pass to the broker branch, and that URL
                // ends up as the connection's ServerV2URL.
                url = session.BrokerMigrationMessage->BrokerBaseURL;
                continue;
            }
        }
        // url is empty only for a session made on the classic queue, and that emptiness decides
        // the route of every later call on the returned connection.
        return std::make_unique<AgentMessageConnection>(std::move(connection), std::move(session), std::move(url));
    }
}

std::unique_ptr<AgentMessageConnection> LoadSession(std::shared_ptr<VssConnection> connection,
                                                    const TaskAgentSession& session) {
    auto agent = connection->TaskAgent.value_or(TaskAgent{});
    // No request is made; the broker is read from the agent's properties again, not from the
    // stored session.
    return std::make_unique<AgentMessageConnection>(std::move(connection), session, BrokerURL(agent).value_or(""));
}

common::Status AgentMessageConnection::Delete(const common::Context& ctx) {
    if (!ServerV2URL.empty()) {
        // The broker identifies the session by its URL alone and gets no body. The classic call
        // below names the session in the route and also sends it as JSON.
        return Connection->RequestWithContext2(ctx, "DELETE", ServerV2URL + "/session", "", RequestBody{},
                                               ResponseTarget{});
    }
    auto route = poolRoute(*Connection);
    route["sessionId"] = TaskAgentSession.SessionID;
    return Connection->RequestWithContext(ctx, kSessions, "DELETE", route, {}, JSONBody(TaskAgentSession),
                                          ResponseTarget{});
}

common::url::Values AgentMessageConnection::brokerQuery() const {
    // Status is read at each call, so a change between Online and Busy shows in the next poll or
    // acknowledgement.
    return {{"disableUpdate", {TaskAgentSession.Agent.DisableUpdate ? "true" : "false"}},
            {"runnerVersion", {std::string(kRunnerVersion)}},
            {"sessionId", {TaskAgentSession.SessionID}},
            {"status", {Status}}};
}

common::Result<TaskAgentMessage> AgentMessageConnection::GetSingleMessage(const common::Context& ctx) {
    TaskAgentMessage message;
    common::Status status;
    if (!ServerV2URL.empty()) {
        auto url = ServerV2URL + "/message?" + common::url::Encode(brokerQuery());
        status = Connection->RequestWithContext2(ctx, "GET", url, "", RequestBody{}, DecodeInto(message));
    } else {
        // The classic poll sends the same values as brokerQuery except disableUpdate.
        common::url::Values query{{"runnerVersion", {std::string(kRunnerVersion)}},
                                  {"sessionId", {TaskAgentSession.SessionID}},
                                  {"status", {Status}}};
        status = Connection->RequestWithContext(ctx, kMessages, "GET", poolRoute(*Connection), query, RequestBody{},
                                                DecodeInto(message));
    }
    // Errors pass through unchanged, including the end-of-data that GetNextMessage treats as an
    // empty poll.
    if (!status) return common::Fail(status.error());
    return message;
}

common::Status AgentMessageConnection::DeleteMessage(const common::Context& ctx, const TaskAgentMessage& message) {
    if (!ServerV2URL.empty()) {
        // At a broker, only job requests (type compared without case) are acknowledged; any other
        // message succeeds without a request.
        if (!common::EqualFold(message.MessageType, kRunnerJobRequest)) return {};
        RunnerJobRequestRef ref;
        // The body is parsed as it arrived, without Decrypt, to get the request id to acknowledge.
        if (auto status = common::json::Unmarshal(message.Body, ref); !status) return status;
        auto url = ServerV2URL + "/acknowledge?" + common::url::Encode(brokerQuery());
        return Connection->RequestWithContext2(ctx, "POST", url, "", JSONBody(AcknowledgeRequest{ref.RunnerRequestID}),
                                               ResponseTarget{});
    }
    auto route = poolRoute(*Connection);
    // Classic messages are deleted by their numeric MessageID in the route, with the session id as
    // query.
    route["messageId"] = std::to_string(message.MessageID);
    return Connection->RequestWithContext(ctx, kMessages, "DELETE", route,
                                          {{"sessionId", {TaskAgentSession.SessionID}}}, RequestBody{},
                                          ResponseTarget{});
}

common::Result<TaskAgentMessage> AgentMessageConnection::GetNextMessage(const common::Context& ctx) {
    while (!ctx.Done()) {
        auto message = GetSingleMessage(ctx);
        common::Error failure;
        if (message) {
            // The message is the runner's alone once it arrived (a broker
            // poll took it off the queue, the delete takes it off the
            // classic one): the caller ending the poll now must not drop it.
            auto [settle, cancel] = common::Context::WithTimeout(common::Context::Background(), kMessageSettleLimit);
            // Both steps run even when the first fails, and their errors are gathered. A single
            // error is kept as it is, so its kind is checked below unchanged.
            std::vector<common::Error> errors;
            if (auto status = DeleteMessage(settle, *message); !status) errors.push_back(status.error());
            if (auto status = FetchBrokerIfNeeded(*message, settle, *this); !status) errors.push_back(status.error());
            // Releases the settle timer as soon as both steps are done instead of leaving it for
            // the full limit.
            cancel();
            if (errors.empty()) return message;
            failure = errors.size() == 1 ? errors.front() : common::Error::Join(errors);
        } else {
            failure = message.error();
        }
        // Cancellation ends the poll at once, an empty poll (end-of-data) is retried without
        // waiting, and any other failure, including a failed delete of a message in hand, is
        // printed and retried after 10 seconds.
        if (failure.Is(common::ErrorKind::Cancelled)) return common::Fail(failure);
        if (failure.Is(common::ErrorKind::EndOfData)) continue;
        common::Printf("Failed to get message, waiting 10 sec before retry: {}\n", failure);
        // If ctx ends during the wait, the loop stops and the Cancelled error below is returned.
        if (!ctx.WaitFor(std::chrono::seconds(10))) break;
    }
    return common::Fail(common::Error::Cancelled());
}

common::Result<std::string> AgentMessageConnection::SessionKey() {
    // The lock makes concurrent callers unwrap the key only once. A failed unwrap is not stored,
    // so the next call tries again.
    std::lock_guard lock(keyMutex_);
    if (!key_) {
        auto key = TaskAgentSession.GetSessionKey(Connection->Key);
        if (!key) return common::Fail(key.error());
        key_ = std::move(*key);
    }
    return *key_;
}

common::Result<std::string> Decrypt(const TaskAgentMessage& message, AgentMessageConnection& connection) {
    // An empty IV marks a plain body, which is returned without asking for the key.
    if (message.IV.empty()) return message.Body;
    auto key = connection.SessionKey();
    if (!key) return common::Fail(key.error());
    return message.DecryptBody(*key);
}

common::Status FetchBrokerIfNeeded(TaskAgentMessage& message, const common::Context& ctx,
                                   AgentMessageConnection& connection) {
    // The type is compared without case; any other message is returned untouched and with success.
    if (!common::EqualFold(message.MessageType, kBrokerMigration)) return {};
    auto body = Decrypt(message, connection);
    if (!body) return common::Fail(body.error());
    BrokerMigration migration;
    // The migration body may be encrypted, so it is decrypted first and then parsed to get
    // BrokerBaseURL.
    if (auto status = common::json::Unmarshal(*body, migration); !status) return status;

    common::Error last;
    for (int attempt = 1; attempt <= kBrokerAttempts; ++attempt) {
        // Each attempt works on a copy of the session's connection with only TenantURL swapped, so
        // the session's own connection is left as it was.
        VssConnection broker = *connection.Connection;
        broker.TenantURL = migration.BrokerBaseURL;
        auto url = broker.BuildURL("message", {},
                                   {{"runnerVersion", {std::string(kRunnerVersion)}},
                                    {"sessionId", {connection.TaskAgentSession.SessionID}},
                                    {"status", {connection.Status}}});
        // A URL that cannot be built fails at once, without retries.
        if (!url) return common::Fail(url.error());
        TaskAgentMessage fetched;
        auto status = broker.RequestWithContext2(ctx, "GET", *url, "", RequestBody{}, DecodeInto(fetched));
        if (status) {
            message = std::move(fetched);
            return {};
        }
        // Both an empty broker poll and cancellation are returned as they are, without retry, so
        // the caller sees the same kinds a direct poll gives.
        if (status.error().Is(common::ErrorKind::EndOfData) || status.error().Is(common::ErrorKind::Cancelled)) {
            return status;
        }
        last = status.error();
        // The wait grows with the attempt number; if ctx ends during it, ctx's own error is
        // returned instead of the request's.
        if (!ctx.WaitFor(std::chrono::seconds(5 * attempt))) return common::Fail(ctx.Err());
    }
    return common::Fail(last);
}

}  // namespace skerrow::protocol
