/*
 * Holds one ServiceConfig behind a mutex: Get copies it out under the lock and Set replaces it
 * whole, so a reader never sees a half-written value.
 */
#include "devservice/state/config_store.h"

#include <utility>

namespace skerrow::devservice {

ConfigStore::ConfigStore(ServiceConfig config) : config_(std::move(config)) {}

ServiceConfig ConfigStore::Get() const {
    const std::lock_guard lock(mu_);
    return config_;
}

void ConfigStore::Set(ServiceConfig config) {
    const std::lock_guard lock(mu_);
    config_ = std::move(config);
}

}  // namespace skerrow::devservice
