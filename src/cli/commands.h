// The options of the runner's commands and their entry points. Each Run
// returns the process exit status.
#pragma once

#include <string>
#include <vector>

#include "common/context.h"

namespace skerrow::cli {

inline constexpr const char* kVersion = "0.13.0";

// Options shared by configure and remove.
struct ConfigureRemoveRunner {
    std::string URL;
    std::string Name;
    std::string Token;
    std::string Pat;
    bool Unattended = false;
    bool Trace = false;

    // Fills options still empty or false from their ACTIONS_RUNNER_INPUT_* stand-ins.
    void ReadFromEnvironment();
};

struct ConfigureRunner : ConfigureRemoveRunner {
    std::vector<std::string> Labels;
    bool NoDefaultLabels = false;
    std::vector<std::string> SystemLabels;
    std::string RunnerGroup;
    bool Ephemeral = false;
    std::string RunnerGuard;
    bool Replace = false;
    bool DisableUpdate = false;
    std::string WorkFolder = "_work";
    bool PrintJITConfig = false;
    bool SaveActionsRunnerConfig = false;

    void ReadFromEnvironment();
    int Run();
};

struct RemoveRunner : ConfigureRemoveRunner {
    bool Force = false;
    std::string JITConfig;
    bool Local = false;

    int Run();
};

struct RunRunner {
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

// The system-service subcommands.
struct ServiceCommand {
    std::string Subcommand;  // "run", "install", "uninstall", "start" or "stop"
    std::string EnvFile = ".env";
    std::string WorkingDirectory;

    int Run();
};

// Parses the command line and runs the chosen command.
int Execute(int argc, char** argv);

}  // namespace skerrow::cli
