/*
 * Builds the starting state from the options: the config gets the V2-flow switch and the token
 * store gets the given tokens.
 */
#include "devservice/state/service_state.h"

namespace skerrow::devservice {

namespace {

ServiceConfig initialConfig(const ServiceOptions& options) {
    ServiceConfig config;
    config.UseV2Flow = options.useV2Flow;
    return config;
}

}  // namespace

ServiceState::ServiceState(const ServiceOptions& options)
    : config(initialConfig(options)), tokens(options.personalAccessTokens, options.registrationTokens) {}

}  // namespace skerrow::devservice
