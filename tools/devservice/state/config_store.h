// The service's settings as they stand: read by every call that depends on
// them, replaced as a whole by the admin API.
#pragma once

#include <mutex>

#include "devservice/state/service_config.h"

namespace skerrow::devservice {

// Safe to use from any thread.
class ConfigStore {
public:
    explicit ConfigStore(ServiceConfig config);

    // A copy of the settings as they are now.
    ServiceConfig Get() const;
    void Set(ServiceConfig config);

private:
    mutable std::mutex mu_;
    ServiceConfig config_;  // guarded by mu_
};

}  // namespace skerrow::devservice
