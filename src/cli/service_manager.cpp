/*
 * Picks the service manager implementation by name, or by platform when no name is given.
 */
#include "cli/service_manager.h"

#include "common/platform.h"

namespace skerrow::cli {

common::Result<std::unique_ptr<ServiceManager>> NewServiceManager(std::string_view kind) {
    // An empty kind is replaced first, so it never reaches the unknown-kind error.
    if (kind.empty()) kind = common::platform::kOS == "freebsd" ? "rcd" : "systemd";
    if (kind == "systemd") return NewSystemdManager();
    if (kind == "rcd") return NewRcdManager();
    return common::Fail(common::Errorf("unknown service manager \"{}\": choose systemd or rcd", kind));
}

}  // namespace skerrow::cli
