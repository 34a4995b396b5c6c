// The admin API of sessions and message queues:
//
//   POST /_admin/runners/{name}/messages   {"messageType", "body", "encrypt"?, "iv"?, "rawBody"?}
//        queues a message for the live runner of that name → {"messageId": N}. "encrypt"
//        defaults to true for "PipelineAgentJobRequest" and false otherwise; with "iv" or
//        "rawBody" the message goes exactly as given (IV "iv", Body "rawBody", else "body").
//        A "BrokerMigration" message without a body names this service's broker.
//   GET  /_admin/runners/{name}/messages   → {"count": n}: the messages still queued
//   GET  /_admin/sessions                  → {"count", "sessions": [{"session_id", "runner", "runner_id",
//        "kind" ("classic" or "broker"), "created", "polls", "status" (the last poll's),
//        "acknowledged" (runner request ids), "held_polls" (polls waiting now)}]}
//   POST /_admin/sessions/expire           {"runner": name}: the session ends; its next poll
//        answers TaskAgentSessionExpiredException → {"session_id"}; 404 without a session
//   POST /_admin/sessions/deny             {"runner": name, "count": n}: the runner's next n
//        polls answer 403 AccessDeniedException (held polls first)
#include "common/json.h"
#include "common/strings.h"
#include "common/time_format.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "protocol/task_agent_session.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

// The optional fields tell an absent value from a given one: a missing Encrypt means the default
// for the message type, and the presence of IV or RawBody switches to sending the message exactly
// as given.
struct MessageRequest {
    std::string MessageType;
    std::string Body;
    std::optional<bool> Encrypt;
    std::optional<std::string> IV;
    std::optional<std::string> RawBody;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"messageType", &MessageRequest::MessageType}, Field{"body", &MessageRequest::Body},
                               Field{"encrypt", &MessageRequest::Encrypt}, Field{"iv", &MessageRequest::IV},
                               Field{"rawBody", &MessageRequest::RawBody});
    }
};

// The answer to an enqueue: the id the queue assigned.
struct MessageQueued {
    std::int64_t MessageID = 0;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"messageId", &MessageQueued::MessageID}); }
};

// The answer to a queue-length query: the number of messages still waiting.
struct QueueLength {
    std::int64_t Count = 0;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"count", &QueueLength::Count}); }
};

// One row of the sessions listing: Polls counts every poll of the session, HeldPolls the polls
// waiting right now, and Status is the status of the last poll.
struct AdminSession {
    std::string SessionID;
    std::string Runner;
    std::int64_t RunnerID = 0;
    std::string Kind;
    std::string Created;
    std::uint64_t Polls = 0;
    std::string Status;
    std::vector<std::string> Acknowledged;
    std::uint64_t HeldPolls = 0;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"session_id", &AdminSession::SessionID}, Field{"runner", &AdminSession::Runner},
                               Field{"runner_id", &AdminSession::RunnerID}, Field{"kind", &AdminSession::Kind},
                               Field{"created", &AdminSession::Created}, Field{"polls", &AdminSession::Polls},
                               Field{"status", &AdminSession::Status},
                               Field{"acknowledged", &AdminSession::Acknowledged},
                               Field{"held_polls", &AdminSession::HeldPolls});
    }
};

struct SessionList {
    std::int64_t Count = 0;
    std::vector<AdminSession> Sessions;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"count", &SessionList::Count}, Field{"sessions", &SessionList::Sessions});
    }
};

// Shared by expire and deny; Count defaults to 1 when omitted, and expire ignores it.
struct SessionFault {
    std::string Runner;
    std::int64_t Count = 1;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"runner", &SessionFault::Runner}, Field{"count", &SessionFault::Count});
    }
};

struct ExpiredSession {
    std::string SessionID;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"session_id", &ExpiredSession::SessionID}); }
};

// The runner must be live under the captured name, and any refusal from LiveRunnerNamed is
// returned unchanged. The message starts unencrypted, with no IV and the "body" text.
Response enqueue(const SessionAdminRouteStores& stores, const Request& request, const Captures& captures) {
    const auto runner = LiveRunnerNamed(stores.runners, captures.find("name")->second);
    if (!runner) return runner.error();
    auto body = DecodeBody<MessageRequest>(request);
    if (!body) return body.error();
    if (body->MessageType.empty()) return Response::Message(400, "messageType is required");
    QueuedMessage message{.MessageType = body->MessageType, .Body = body->Body, .Encrypt = false, .IV = {}};
    // In pass-through mode Encrypt stays false. For example, {"messageType":"X","rawBody":"abc"}
    // goes out with IV "" and Body "abc", while "iv" alone keeps "body" as the Body.
    if (body->IV || body->RawBody) {
        message.IV = body->IV.value_or("");
        if (body->RawBody) message.Body = *body->RawBody;
    } else {
        // An explicit "encrypt" always wins; otherwise only "PipelineAgentJobRequest" is
        // encrypted. So that type with "encrypt": false goes out in plain form, and any other type
        // without the field does too.
        message.Encrypt = body->Encrypt.value_or(body->MessageType == protocol::kPipelineAgentJobRequest);
        // The type is compared without regard to case, and the body is filled only when the caller
        // left it empty, with the broker URL derived from this request.
        if (message.Body.empty() && common::EqualFold(message.MessageType, protocol::kBrokerMigration)) {
            message.Body = common::json::Marshal(protocol::BrokerMigration{BrokerURL(request)});
        }
    }
    // The message is queued under the runner's agent ID, and the id the queue returns is what the
    // caller gets as "messageId".
    const auto id = stores.queues.Enqueue(runner->agent.ID, std::move(message));
    return Response::JSON(200, common::json::Marshal(MessageQueued{id}));
}

// Counts only the messages still queued for the live runner's agent ID.
Response queued(const SessionAdminRouteStores& stores, const Captures& captures) {
    const auto runner = LiveRunnerNamed(stores.runners, captures.find("name")->second);
    if (!runner) return runner.error();
    const auto count = static_cast<std::int64_t>(stores.queues.QueuedCount(runner->agent.ID));
    return Response::JSON(200, common::json::Marshal(QueueLength{count}));
}

// Kind becomes "broker" only for SessionKind::Broker and "classic" for anything else; Created is
// formatted to milliseconds, and Acknowledged is moved out of each entry as it is copied into the
// row.
Response sessions(const SessionAdminRouteStores& stores) {
    SessionList list;
    for (auto& session : stores.queues.Sessions()) {
        list.Sessions.push_back(AdminSession{
            .SessionID = session.ID,
            .Runner = session.RunnerName,
            .RunnerID = session.RunnerID,
            .Kind = session.Kind == SessionKind::Broker ? "broker" : "classic",
            .Created = common::FormatTimeMillis(session.Created),
            .Polls = session.Polls,
            .Status = session.Status,
            .Acknowledged = std::move(session.Acknowledged),
            .HeldPolls = session.HeldPolls,
        });
    }
    // The count is taken after the loop, so it always equals the number of rows returned.
    list.Count = static_cast<std::int64_t>(list.Sessions.size());
    return Response::JSON(200, common::json::Marshal(list));
}

// The named runner must be live. ExpireSession gives the ended session's id, or nothing when the
// runner has no session, which answers 404.
Response expire(const SessionAdminRouteStores& stores, const Request& request) {
    const auto body = DecodeBody<SessionFault>(request);
    if (!body) return body.error();
    const auto runner = LiveRunnerNamed(stores.runners, body->Runner);
    if (!runner) return runner.error();
    const auto expired = stores.queues.ExpireSession(runner->agent.ID);
    if (!expired) return Response::Message(404, fmt::format("runner {} has no session", body->Runner));
    return Response::JSON(200, common::json::Marshal(ExpiredSession{*expired}));
}

// A count below 1 is refused before the runner is looked up, so a count of 0 answers 400 even for
// a runner that does not exist.
Response deny(const SessionAdminRouteStores& stores, const Request& request) {
    const auto body = DecodeBody<SessionFault>(request);
    if (!body) return body.error();
    if (body->Count < 1) return Response::Message(400, "count must be at least 1");
    const auto runner = LiveRunnerNamed(stores.runners, body->Runner);
    if (!runner) return runner.error();
    // Deny records how many of the runner's next polls are refused.
    stores.queues.Deny(runner->agent.ID, body->Count);
    return Response::NoContent();
}

}  // namespace

// The GET and POST routes on the messages path differ only by method, and each lambda holds its
// own copy of the stores.
void AddSessionAdminRoutes(Router& router, SessionAdminRouteStores stores) {
    AddAdminRoute(router, "POST", "/_admin/runners/{name}/messages",
                  [stores](const Request& request, const Captures& captures) {
                      return enqueue(stores, request, captures);
                  });
    AddAdminRoute(router, "GET", "/_admin/runners/{name}/messages",
                  [stores](const Request&, const Captures& captures) { return queued(stores, captures); });
    AddAdminRoute(router, "GET", "/_admin/sessions",
                  [stores](const Request&, const Captures&) { return sessions(stores); });
    AddAdminRoute(router, "POST", "/_admin/sessions/expire",
                  [stores](const Request& request, const Captures&) { return expire(stores, request); });
    AddAdminRoute(router, "POST", "/_admin/sessions/deny",
                  [stores](const Request& request, const Captures&) { return deny(stores, request); });
}

}  // namespace skerrow::devservice
