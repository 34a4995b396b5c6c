#include "devservice/state/service_state.h"

namespace skerrow::devservice {

ServiceState::ServiceState(const ServiceOptions& options)
    : tokens(options.personalAccessTokens, options.registrationTokens) {
    config_.UseV2Flow = options.useV2Flow;
}

ServiceConfig ServiceState::Config() const {
    const std::lock_guard lock(mu_);
    return config_;
}

void ServiceState::SetConfig(ServiceConfig config) {
    const std::lock_guard lock(mu_);
    config_ = std::move(config);
}

}  // namespace skerrow::devservice
