// Message sessions and the message queue of the classic tenant:
//
//   POST   .../pools/{poolId}/sessions              create a session (the session record)
//   DELETE .../pools/{poolId}/sessions/{sessionId}  end it
//   GET    .../pools/{poolId}/messages?sessionId=&status=&runnerVersion=
//                                                   long poll: a message, or 204 after the hold time
//   DELETE .../pools/{poolId}/messages/{messageId}?sessionId=
//                                                   delete a delivered message
//
// below "/tenant/{tenant}/_apis/distributedtask". Every call carries the
// OAuth access token of the runner whose session it is.
#include "common/json.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/api/scope.h"
#include "devservice/api/service_definitions.h"
#include "devservice/api/session_calls.h"
#include "protocol/service_calls.h"

namespace skerrow::devservice {

namespace {

// The runner of a session call, or the refusal: its token must be an access
// token of a runner of the tenant's scope, in the call's pool.
std::expected<RunnerRecord, Response> sessionCall(const SessionRouteStores& stores, const Request& request,
                                                  const Captures& captures) {
    // A token that resolves to no runner and a runner of another tenant's scope both get the same
    // 401 from NotARunner.
    auto runner = RunnerOfRequest(stores.tokens, stores.runners, request);
    if (!runner || runner->scope != ScopeOfTenant(captures.find("tenant")->second)) {
        return std::unexpected(NotARunner());
    }
    // ParseID yields an empty optional for an unparsable segment, and that never equals poolID, so
    // a bad pool id also ends in this 404.
    const auto& pool = captures.find("poolId")->second;
    if (ParseID(pool) != runner->poolID) {
        return std::unexpected(ClassicError(404, "TaskAgentPoolNotFoundException",
                                            fmt::format("agent pool {} has no runner {}", pool, runner->agent.Name)));
    }
    return *runner;
}

// The classic session, or a broker migration when the service sends its
// runners to the broker: then no classic session is opened.
Response createSession(const SessionRouteStores& stores, const Request& request, const Captures& captures) {
    // The runner is checked before the body is parsed, so an unauthorized call gets 401 even when
    // its body is malformed.
    const auto runner = sessionCall(stores, request, captures);
    if (!runner) return runner.error();
    const auto requested = RequestedSession(request);
    if (!requested) return requested.error();
    // Agent.ID 0 means the body names no agent and the token's runner is used. A non-zero id must
    // be the token's own agent: with a token of agent 7 and a body asking for agent 9, the answer
    // is 403.
    if (requested->Agent.ID != 0 && requested->Agent.ID != runner->agent.ID) {
        return ClassicError(403, "AccessDeniedException",
                            fmt::format("a session for agent {} needs that agent's token", requested->Agent.ID));
    }
    // With BrokerMigration set, the answer has an empty SessionID and EncryptionKey and points at
    // BrokerURL(request); nothing is added to the queues and no key is drawn.
    if (stores.config.Get().BrokerMigration) {
        return Response::JSON(200, common::json::Marshal(protocol::TaskAgentSession{
                                       .SessionID = {},
                                       .EncryptionKey = {},
                                       .OwnerName = requested->OwnerName,
                                       .Agent = runner->agent,
                                       .UseFipsEncryption = false,
                                       .BrokerMigrationMessage = protocol::BrokerMigration{BrokerURL(request)},
                                   }));
    }
    // OpenSession's failures are already 500 responses, so they are returned as they are.
    const auto session = OpenSession(stores.config, stores.queues, *runner, *requested, SessionKind::Classic);
    if (!session) return session.error();
    return Response::JSON(200, common::json::Marshal(*session));
}

// The session id comes from the path here, while the message routes take it from the query.
Response deleteSession(const SessionRouteStores& stores, const Request& request, const Captures& captures) {
    const auto runner = sessionCall(stores, request, captures);
    if (!runner) return runner.error();
    // SessionOfRunner refuses another runner's session with 403 before anything is deleted.
    const auto session = SessionOfRunner(stores.queues, *runner, captures.find("sessionId")->second);
    if (!session) return session.error();
    // DeleteSession's result is not checked: once ownership is confirmed, the answer is 204.
    stores.queues.DeleteSession(session->ID);
    return Response::NoContent();
}

// Answers through respond rather than a return value, because the poll may finish only after the
// hold time. Each refusal before the poll is answered at once.
void getMessage(const SessionRouteStores& stores, const Request& request, const Captures& captures,
                const Responder& respond) {
    const auto runner = sessionCall(stores, request, captures);
    if (!runner) return respond(runner.error());
    // A missing sessionId query becomes an empty string and is looked up like any other id. When
    // no session has it, the answer is the 404 from SessionGone.
    const auto session = SessionOfRunner(stores.queues, *runner, request.Query("sessionId").value_or(""));
    if (!session) return respond(session.error());
    // take is false, so a delivered message stays queued until the runner removes it through
    // deleteMessage.
    PollMessages(stores.config, stores.queues, request, *session, false, respond);
}

Response deleteMessage(const SessionRouteStores& stores, const Request& request, const Captures& captures) {
    const auto runner = sessionCall(stores, request, captures);
    if (!runner) return runner.error();
    // The session is only checked for ownership; the delete below is keyed by the runner's agent
    // ID, not by the session.
    const auto session = SessionOfRunner(stores.queues, *runner, request.Query("sessionId").value_or(""));
    if (!session) return session.error();
    const auto& text = captures.find("messageId")->second;
    const auto id = ParseID(text);
    // An unparsable message id and an id the runner's queue does not hold both end in the same
    // 404.
    if (!id || !stores.queues.DeleteMessage(runner->agent.ID, *id)) {
        return ClassicError(404, "TaskAgentMessageNotFoundException", fmt::format("message {} is not queued", text));
    }
    return Response::NoContent();
}

}  // namespace

// Each lambda captures stores by value, so every route keeps its own copy of SessionRouteStores.
void AddSessionRoutes(Router& router, SessionRouteStores stores) {
    router.Add("POST", TenantRoutePattern(protocol::kSessions.ID, {"poolId"}),
               [stores](const Request& request, const Captures& captures) {
                   return createSession(stores, request, captures);
               });
    router.Add("DELETE", TenantRoutePattern(protocol::kSessions.ID, {"poolId", "sessionId"}),
               [stores](const Request& request, const Captures& captures) {
                   return deleteSession(stores, request, captures);
               });
    // AddHeld registers a route whose handler gets a Responder and may answer later, which is what
    // the long poll needs.
    router.AddHeld("GET", TenantRoutePattern(protocol::kMessages.ID, {"poolId"}),
                   [stores](const Request& request, const Captures& captures, const Responder& respond) {
                       getMessage(stores, request, captures, respond);
                   });
    // The message id is in the path and the session id in the query, matching the GET route's
    // query form.
    router.Add("DELETE", TenantRoutePattern(protocol::kMessages.ID, {"poolId", "messageId"}),
               [stores](const Request& request, const Captures& captures) {
                   return deleteMessage(stores, request, captures);
               });
}

}  // namespace skerrow::devservice
