/*
 * Holds the session steps the route files call in a fixed order: check the runner first, then
 * SessionOfRunner to turn an id into a session the runner owns, then PollMessages to hand a poll
 * to MessageQueues. OpenSession draws a fresh key, wraps it with the RSA key the runner
 * registered, and stores the raw key with a new session in the queues; only the wrapped form goes
 * back to the caller. Every failure comes back as a ready Response, so route handlers return it as
 * it is.
 */
#include "devservice/api/session_calls.h"

#include "common/base64.h"
#include "common/json.h"
#include "devservice/api/routes.h"
#include "devservice/crypto/message_cipher.h"
#include "devservice/crypto/rsa_public_key.h"

namespace skerrow::devservice {

std::expected<protocol::TaskAgentSession, Response> OpenSession(const ConfigStore& config, MessageQueues& queues,
                                                                const RunnerRecord& runner,
                                                                const protocol::TaskAgentSession& requested,
                                                                SessionKind kind) {
    // Fips is read once and used both for the OAEP padding choice and for the reported
    // UseFipsEncryption, so the two agree within one call.
    const bool fips = config.Get().Fips;
    // agentOf already refuses keys that do not parse when an agent is registered, so a failure
    // here is answered as a server error (500), not 400.
    const auto publicKey = RsaPublicKey::FromPublicKey(runner.agent.Authorization.PublicKey);
    if (!publicKey) return std::unexpected(Response::Message(500, publicKey.error().Message()));
    std::string key = RandomBytes(kSessionKeySize);
    // The key is wrapped before it is moved into CreateSession, because after the move the local
    // string is no longer the key.
    const auto wrapped = publicKey->EncryptOAEP(key, fips);
    if (!wrapped) return std::unexpected(Response::Message(500, wrapped.error().Message()));
    // The session is created only after wrapping succeeds, so a failed wrap leaves no session in
    // the queues.
    const auto session = queues.CreateSession(runner.agent.ID, runner.agent.Name, kind, std::move(key));
    return protocol::TaskAgentSession{
        .SessionID = session.ID,
        .EncryptionKey = {.Encrypted = true, .Value = common::Base64Encode(*wrapped)},
        .OwnerName = requested.OwnerName,
        .Agent = runner.agent,
        .UseFipsEncryption = fips,
        .BrokerMigrationMessage = std::nullopt,
    };
}

std::expected<Session, Response> SessionOfRunner(const MessageQueues& queues, const RunnerRecord& runner,
                                                 std::string_view sessionID) {
    auto session = queues.FindSession(sessionID);
    if (!session) return std::unexpected(SessionGone(sessionID));
    // Ownership is decided by comparing the session's RunnerID with the agent ID of the caller's
    // runner record.
    if (session->RunnerID != runner.agent.ID) {
        return std::unexpected(ClassicError(403, "AccessDeniedException",
                                            fmt::format("session {} belongs to another runner", sessionID)));
    }
    return *session;
}

std::expected<protocol::TaskAgentSession, Response> RequestedSession(const Request& request) {
    protocol::TaskAgentSession session;
    if (auto status = common::json::Unmarshal(request.body, session); !status) {
        return std::unexpected(ClassicError(400, "ArgumentException",
                                            common::Error::Wrap("invalid TaskAgentSession", status.error()).Message()));
    }
    return session;
}

void PollMessages(const ConfigStore& config, MessageQueues& queues, const Request& request, const Session& session,
                  bool take, const Responder& respond) {
    // A missing status query becomes an empty string. Hold is read from the config on every poll,
    // so a change to MessagePollSeconds applies from the next poll on.
    PollRequest poll{
        .SessionID = session.ID,
        .Status = request.Query("status").value_or(""),
        .Take = take,
        .Hold = std::chrono::seconds(config.Get().MessagePollSeconds),
        .Client = request.context,
    };
    // The callback may run after PollMessages has returned, so it captures respond and the session
    // id by value instead of the Session reference.
    queues.Poll(std::move(poll), [respond, sessionID = session.ID](PollResult result) {
        switch (result.End) {
        case PollEnd::Message: return respond(Response::JSON(200, common::json::Marshal(result.Message)));
        case PollEnd::Empty: return respond(Response::NoContent());
        // This also covers a session that ends while the poll is held; the answer is the same 404
        // as for an unknown id.
        case PollEnd::SessionGone: return respond(SessionGone(sessionID));
        case PollEnd::Denied:
            return respond(ClassicError(403, "AccessDeniedException", "access to the message queue is denied"));
        // The queue's error text is passed through as the message of the 500.
        case PollEnd::Failed: return respond(Response::Message(500, result.Error));
        }
    });
}

Response SessionGone(std::string_view sessionID) {
    return ClassicError(404, "TaskAgentSessionExpiredException",
                        fmt::format("session {} has expired or does not exist", sessionID));
}

Response NotARunner() {
    return ClassicError(401, "UnauthorizedRequestException", "the bearer token is not a runner's access token");
}

}  // namespace skerrow::devservice
