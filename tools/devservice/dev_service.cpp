/*
 * Wires every route family to one Router over the stores of a ServiceState, and wraps each request
 * on its way in. Handle records non-admin requests and consults the fault store. It then passes
 * what remains through dispatch, which turns handler exceptions into 500 answers and lets each
 * request be answered only once. Upgrade does the same for WebSocket feeds through upgrade,
 * guarding the receiver's callbacks as well. The status each recorded request ends with is written
 * back to its record and logged, whether the answer comes at once or later from another thread.
 */
#include "devservice/dev_service.h"

#include <atomic>
#include <exception>
#include <memory>

#include "common/log.h"
#include "devservice/api/route_families.h"

namespace skerrow::devservice {

namespace {

// A request is an admin call when its first path segment is "_admin"; a request with no segments
// is not one.
bool isAdmin(const Request& request) { return !request.segments.empty() && request.segments.front() == "_admin"; }

}  // namespace

// Each route family gets the stores it uses; the router keeps them, and
// state_ outlives router_ (members end in reverse order).
DevService::DevService(const ServiceOptions& options) : state_(options) {
    // Aliases for the state's stores that keep the route wiring below short.
    auto& config = state_.config;
    auto& tokens = state_.tokens;
    auto& runners = state_.runners;
    auto& queues = state_.queues;
    auto& jobs = state_.jobs;
    auto& assignments = state_.assignments;
    auto& results = state_.results;
    AddRegistrationRoutes(router_, {.config = config, .tokens = tokens});
    AddRunnerAdminRoutes(router_, {.config = config, .tokens = tokens, .runners = runners, .queues = queues});
    AddTenantRoutes(router_, {.config = config, .tokens = tokens, .runners = runners, .queues = queues});
    AddOAuthRoutes(router_, {.tokens = tokens, .runners = runners});
    AddAdminRoutes(
        router_,
        {.config = config, .tokens = tokens, .runners = runners, .requests = state_.requests, .faults = state_.faults});
    const SessionRouteStores sessions{.config = config, .tokens = tokens, .runners = runners, .queues = queues};
    AddSessionRoutes(router_, sessions);
    AddBrokerRoutes(router_, sessions);
    AddSessionAdminRoutes(router_, {.runners = runners, .queues = queues});
    AddJobRoutes(router_, {.tokens = tokens, .runners = runners, .jobs = jobs});
    AddJobAdminRoutes(router_, {.jobs = jobs, .assignments = assignments, .results = results});
    const LeaseRouteStores leases{.tokens = tokens, .runners = runners, .assignments = assignments};
    AddJobLeaseRoutes(router_, leases);
    AddRunServiceRoutes(router_, leases);
    AddResultsRoutes(router_, {.config = config,
                               .tokens = tokens,
                               .runners = runners,
                               .assignments = assignments,
                               .results = results,
                               .blobSigner = state_.blobSigner});
    AddJobQueueAdminRoutes(router_,
                           {.tokens = tokens, .runners = runners, .assignments = assignments, .queues = queues});
    AddFeedRoutes(router_, {.config = config, .tokens = tokens, .assignments = assignments, .jobs = jobs});
    AddActionRoutes(router_, {.tokens = tokens, .runners = runners, .actions = state_.actions});
}

void DevService::Handle(const Request& request, const Responder& respond) {
    // Method and path are copied into the lambda, because the answer may come after request is
    // gone.
    const auto logged = [method = request.method, path = request.path](const Response& response) {
        common::log::Default().Infof("{} {} {}", method, path, response.status);
    };
    // Admin requests skip both recording and faults, so reading the records or injecting faults
    // neither shows up in the records nor triggers a fault.
    if (isAdmin(request)) {
        dispatch(request, [respond, logged](Response response) {
            logged(response);
            respond(std::move(response));
        });
        return;
    }
    // Recorded before the fault lookup, so a faulted request still appears in the record, with the
    // fault's status.
    const auto seq = state_.requests.Record(request);
    const auto fault = state_.faults.Take(request);
    const auto finish = [this, seq, respond, logged](Response response) {
        state_.requests.SetStatus(seq, response.status);
        logged(response);
        respond(std::move(response));
    };
    // A fault with a status answers without routing. A fault with only a delay lets the request
    // through and puts its delay on the real answer: DelayMs 500 gives 500 ms, and no fault gives
    // zero.
    if (fault && fault->Status != 0) return finish(FaultResponse(*fault));
    const auto delay = std::chrono::milliseconds(fault ? fault->DelayMs : 0);
    dispatch(request, [finish, delay](Response response) {
        response.delay = delay;
        finish(std::move(response));
    });
}

std::expected<FeedReceiver, Response> DevService::Upgrade(const Request& request) {
    const auto seq = state_.requests.Record(request);
    const auto fault = state_.faults.Take(request);
    // Same fault rule as Handle, except that a fault's delay is not applied to an upgrade.
    auto taken = fault && fault->Status != 0 ? std::unexpected(FaultResponse(*fault)) : upgrade(request);
    // 101 for a taken upgrade, otherwise the refusal's status.
    const int status = taken ? 101 : taken.error().status;
    state_.requests.SetStatus(seq, status);
    common::log::Default().Infof("{} {} {}", request.method, request.path, status);
    return taken;
}

// No exception leaves a feed route (a 500 answer) or its receiver (the
// connection drops).
std::expected<FeedReceiver, Response> DevService::upgrade(const Request& request) {
    try {
        auto receiver = router_.Upgrade(request);
        // A refusal from the router is passed on unchanged.
        if (!receiver) return receiver;
        return FeedReceiver{
            .Message =
                [receive = std::move(receiver->Message), path = request.path](std::string_view message) {
                    try {
                        return receive(message);
                    } catch (const std::exception& e) {
                        common::log::Default().Errorf("message on {} failed: {}", path, e.what());
                        // A throwing message handler yields false in place of the receiver's own
                        // result.
                        return false;
                    }
                },
            .Closed =
                [closed = std::move(receiver->Closed), path = request.path](int code, std::string_view reason) {
                    try {
                        closed(code, reason);
                    } catch (const std::exception& e) {
                        common::log::Default().Errorf("closing {} failed: {}", path, e.what());
                    }
                },
        };
    } catch (const std::exception& e) {
        common::log::Default().Errorf("{} {} failed: {}", request.method, request.path, e.what());
        return std::unexpected(Response::Message(500, "internal error of the service"));
    }
}

// No exception leaves a handler: a fault of the service is a 500 answer.
void DevService::dispatch(const Request& request, const Responder& respond) {
    // The flag is shared so it stays alive as long as any copy of once that a handler keeps to
    // answer later.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const Responder once = [answered, respond](Response response) {
        // Only the first answer goes out; if a handler answered and then threw, the 500 below is
        // dropped.
        if (!answered->exchange(true)) respond(std::move(response));
    };
    try {
        router_.Dispatch(request, once);
    } catch (const std::exception& e) {
        common::log::Default().Errorf("{} {} failed: {}", request.method, request.path, e.what());
        once(Response::Message(500, "internal error of the service"));
    }
}

}  // namespace skerrow::devservice
