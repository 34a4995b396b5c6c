// The system's service manager as the svc commands use it: where the
// runner's service definition goes and what it says, and the manager's
// commands that enable, start, stop and remove it. Implementations: systemd
// (Linux) and FreeBSD's rc.d, chosen at run time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/service_definition.h"
#include "common/error.h"

namespace skerrow::cli {

// One command of the service manager, e.g. {"systemctl", "daemon-reload"}.
struct ManagerCommand {
    std::vector<std::string> Args;
    // Its failure is reported but does not stop what follows (stopping a
    // service that is not running, while removing it).
    bool MayFail = false;
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // "systemd" or "rcd".
    virtual std::string_view Kind() const = 0;
    // The name the manager knows the service by ("skerrow.service").
    virtual std::string ServiceName(const ServiceDefinition& definition) const = 0;
    // The absolute path of the definition file on a running system.
    virtual std::string DefinitionPath(const ServiceDefinition& definition) const = 0;
    // The permission bits of the definition file.
    virtual mode_t DefinitionMode() const = 0;
    // The definition file's text. Errors: a value the file cannot hold safely.
    virtual common::Result<std::string> Render(const ServiceDefinition& definition) const = 0;

    // Commands run after the file was written (enable the service), before
    // it is removed (stop and disable it) and after it was removed.
    virtual std::vector<ManagerCommand> AfterInstall(const ServiceDefinition& definition) const = 0;
    virtual std::vector<ManagerCommand> BeforeUninstall(const ServiceDefinition& definition) const = 0;
    virtual std::vector<ManagerCommand> AfterUninstall(const ServiceDefinition& definition) const = 0;
    virtual ManagerCommand Start(const ServiceDefinition& definition) const = 0;
    virtual ManagerCommand Stop(const ServiceDefinition& definition) const = 0;
    // Succeeds exactly when the service runs.
    virtual ManagerCommand IsRunning(const ServiceDefinition& definition) const = 0;

    // Called in the service's own process when the runner ended by itself
    // (once mode, a fatal error): makes the manager stop the service instead
    // of restarting it. Gives true when the manager's stop signal is on its
    // way to this process, false when ending the process is all it takes.
    virtual common::Result<bool> StopFromService(const ServiceDefinition& definition) const = 0;
};

std::unique_ptr<ServiceManager> NewSystemdManager();
std::unique_ptr<ServiceManager> NewRcdManager();

// The manager of that kind ("systemd" or "rcd"), or of the platform when kind
// is empty: rc.d on FreeBSD, systemd elsewhere. Error: an unknown kind.
common::Result<std::unique_ptr<ServiceManager>> NewServiceManager(std::string_view kind);

}  // namespace skerrow::cli
