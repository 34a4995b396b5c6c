// The broker, below "/_broker" on the same server:
//
//   POST   /_broker/session      create a session (the session record)
//   DELETE /_broker/session      end the session of the token's runner (no body)
//   GET    /_broker/message?disableUpdate=&runnerVersion=&sessionId=&status=
//                                long poll: a message (it leaves the queue), or 204 after the hold time
//   POST   /_broker/acknowledge?disableUpdate=&runnerVersion=&sessionId=&status=
//                                {"runnerRequestId": id}: the runner took the job request
//
// A runner sent here by a "BrokerMigration" message polls /_broker/message
// with its classic session. Every call carries the runner's OAuth access token.
#include "common/json.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"
#include "devservice/api/session_calls.h"

namespace skerrow::devservice {

namespace {

struct Acknowledgement {
    std::string RunnerRequestID;
    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"runnerRequestId", &Acknowledgement::RunnerRequestID});
    }
};

Response createSession(const SessionRouteStores& stores, const Request& request) {
    const auto runner = RunnerOfRequest(stores.tokens, stores.runners, request);
    if (!runner) return NotARunner();
    const auto requested = RequestedSession(request);
    if (!requested) return requested.error();
    const auto session = OpenSession(stores.config, stores.queues, *runner, *requested, SessionKind::Broker);
    if (!session) return session.error();
    return Response::JSON(200, common::json::Marshal(*session));
}

Response deleteSession(const SessionRouteStores& stores, const Request& request) {
    const auto runner = RunnerOfRequest(stores.tokens, stores.runners, request);
    if (!runner) return NotARunner();
    const auto session = stores.queues.SessionOf(runner->agent.ID);
    if (!session) return SessionGone("of runner " + runner->agent.Name);
    stores.queues.DeleteSession(session->ID);
    return Response::NoContent();
}

void getMessage(const SessionRouteStores& stores, const Request& request, const Responder& respond) {
    const auto runner = RunnerOfRequest(stores.tokens, stores.runners, request);
    if (!runner) return respond(NotARunner());
    const auto session = SessionOfRunner(stores.queues, *runner, request.Query("sessionId").value_or(""));
    if (!session) return respond(session.error());
    PollMessages(stores.config, stores.queues, request, *session, true, respond);
}

Response acknowledge(const SessionRouteStores& stores, const Request& request) {
    const auto runner = RunnerOfRequest(stores.tokens, stores.runners, request);
    if (!runner) return NotARunner();
    const auto session = SessionOfRunner(stores.queues, *runner, request.Query("sessionId").value_or(""));
    if (!session) return session.error();
    const auto body = DecodeBody<Acknowledgement>(request);
    if (!body) return body.error();
    if (body->RunnerRequestID.empty()) return ClassicError(400, "ArgumentException", "runnerRequestId is required");
    if (!stores.queues.Acknowledge(session->ID, body->RunnerRequestID)) return SessionGone(session->ID);
    return Response::NoContent();
}

}  // namespace

void AddBrokerRoutes(Router& router, SessionRouteStores stores) {
    const std::string base(kBrokerPath);
    router.Add("POST", base + "/session",
               [stores](const Request& request, const Captures&) { return createSession(stores, request); });
    router.Add("DELETE", base + "/session",
               [stores](const Request& request, const Captures&) { return deleteSession(stores, request); });
    router.AddHeld("GET", base + "/message",
                   [stores](const Request& request, const Captures&, const Responder& respond) {
                       getMessage(stores, request, respond);
                   });
    router.Add("POST", base + "/acknowledge",
               [stores](const Request& request, const Captures&) { return acknowledge(stores, request); });
}

}  // namespace skerrow::devservice
