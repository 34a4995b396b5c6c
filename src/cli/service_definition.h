// What the system's service manager is told about the runner's service: the
// same for installing, removing, starting, stopping and running it.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace skerrow::cli {

struct ServiceDefinition {
    std::string Name = "skerrow";
    std::string DisplayName = "Skerrow";
    std::string Description = "Cross platform GitHub Actions Runner.";
    // Empty for the machine's one runner; a name when several runners each
    // have a service of their own.
    std::string Instance;
    // The program and its arguments: svc run with the working directory and
    // the environment file (relative to the working directory, as given).
    std::string Executable;
    std::vector<std::string> Arguments;
    std::string WorkingDirectory;
    std::string EnvFile;
    // The account the service runs as; empty for root.
    std::string User;
};

// The definition of the runner in workingDirectory; the arguments record the
// directory, the environment file and the instance (when there is one).
// Errors: an instance that is not letters, digits and "_", a user name that
// is not a plain account name, a path with a control character.
common::Result<ServiceDefinition> MakeServiceDefinition(std::string executable, std::string workingDirectory,
                                                        std::string envFile, std::string instance, std::string user);

// The account that runs the installation: the one sudo was started from, else
// the real user; empty when that is root.
std::string InstallingUser();

}  // namespace skerrow::cli
