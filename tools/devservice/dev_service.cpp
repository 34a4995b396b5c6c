#include "devservice/dev_service.h"

#include <exception>

#include "common/log.h"
#include "devservice/routes.h"

namespace skerrow::devservice {

namespace {

bool isAdmin(const Request& request) { return !request.segments.empty() && request.segments.front() == "_admin"; }

}  // namespace

DevService::DevService(const ServiceOptions& options) : state_(options) {
    AddRegistrationRoutes(router_, state_);
    AddRunnerAdminRoutes(router_, state_);
    AddTenantRoutes(router_, state_);
    AddOAuthRoutes(router_, state_);
    AddAdminRoutes(router_, state_);
}

void DevService::Handle(const Request& request, const Responder& respond) {
    Response response;
    if (isAdmin(request)) {
        response = answer(request);
    } else {
        const auto seq = state_.requests.Record(request);
        const auto fault = state_.faults.Take(request);
        if (fault && fault->Status != 0) {
            response = FaultResponse(*fault);
        } else {
            response = answer(request);
            if (fault) response.delay = std::chrono::milliseconds(fault->DelayMs);
        }
        state_.requests.SetStatus(seq, response.status);
    }
    common::log::Default().Infof("{} {} {}", request.method, request.path, response.status);
    respond(std::move(response));
}

// No exception leaves a handler: a fault of the service is a 500 answer.
Response DevService::answer(const Request& request) {
    try {
        return router_.Dispatch(request);
    } catch (const std::exception& e) {
        common::log::Default().Errorf("{} {} failed: {}", request.method, request.path, e.what());
        return Response::Message(500, "internal error of the service");
    }
}

}  // namespace skerrow::devservice
