// The local Actions service: every route family on one router, and the
// handling every request gets on its way there (recording, injected faults).
#pragma once

#include <expected>

#include "devservice/server/http_message.h"
#include "devservice/server/router.h"
#include "devservice/state/service_state.h"

namespace skerrow::devservice {

class DevService {
public:
    explicit DevService(const ServiceOptions& options);
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Records the request (admin calls excepted), applies the first matching
    // fault, else routes it, and answers through respond, at once or later
    // from another thread (a held message poll). Held answers refer to this
    // service: destroy it only once the server has stopped.
    void Handle(const Request& request, const Responder& respond);
    // A WebSocket upgrade request: recorded (status 101 when taken), refused
    // by the first matching fault with a status, else handed to the feed
    // routes. Receivers refer to this service like held answers do.
    std::expected<FeedReceiver, Response> Upgrade(const Request& request);

private:
    void dispatch(const Request& request, const Responder& respond);
    std::expected<FeedReceiver, Response> upgrade(const Request& request);

    ServiceState state_;
    Router router_;
};

}  // namespace skerrow::devservice
