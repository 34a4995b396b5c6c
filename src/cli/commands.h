// The options of the runner's commands and their entry points. Each Run
// returns the process exit status.
#pragma once

#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "registration/options.h"

namespace skerrow::cli {

// Registers a runner and saves it (configure).
int RunConfigure(registration::ConfigureRunner& options);
// Unregisters runners and updates the local files (remove).
int RunRemove(registration::RemoveRunner& options);

// The run subcommand: its options, and the listener run with them.
struct RunCommand {
    bool Once = false;
    bool Terminal = true;
    bool Trace = false;
    std::vector<std::string> WorkerArgs;
    std::string JITConfig;

    // Runs with signal handling: SIGTERM cancels the running job; a first
    // interrupt stops taking jobs, a second one cancels the running job.
    int Run();
    // Loads the settings and runs the listener until it ends.
    int RunWithContext(const common::Context& accepting, const common::Context& jobCancellation);
};

// Runs one job handed in as frames on the file descriptor (standard input).
int RunWorker(int fd);

class ServiceManager;
struct ServiceDefinition;

// The system-service subcommands.
struct ServiceCommand {
    std::string Subcommand;  // "run", "install", "uninstall", "start", "stop" or "status"
    std::string EnvFile = ".env";
    std::string WorkingDirectory;
    std::string Instance;  // names the service when several runners share a machine
    std::string Manager;   // "systemd", "rcd", or empty for the platform's
    std::string Root;      // install and uninstall write under it and run no command

    // The exit status: 0 on success (svc status: installed and running), 3
    // for svc status of a service that is not running, 1 on errors.
    int Run();

private:
    common::Status Install(const ServiceManager& manager, const ServiceDefinition& definition);
    common::Status Uninstall(const ServiceManager& manager, const ServiceDefinition& definition);
    // Prints what is known of the service; gives whether it runs.
    bool Status(const ServiceManager& manager, const ServiceDefinition& definition);
};

// Parses the command line and runs the chosen command.
int Execute(int argc, char** argv);

}  // namespace skerrow::cli
