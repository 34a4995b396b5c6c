// svc install, uninstall, start, stop and status: the runner's service
// definition handed to the system's service manager; svc run is its entry
// point (svc_run.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/service_manager.h"
#include "cli/svc_run.h"
#include "common/console.h"
#include "common/env.h"
#include "common/executable_path.h"
#include "common/fs.h"
#include "common/process.h"
#include "quern/host/look_path.h"

namespace skerrow::cli {

using common::Printf;

namespace {

// How many lines of the error log svc status shows.
constexpr std::size_t kErrorLogLines = 10;
// svc status of a service that does not run, as init scripts say it.
constexpr int kStatusNotRunning = 3;

// Joins the arguments with single spaces for messages, e.g. {"systemctl", "daemon-reload"} gives
// "systemctl daemon-reload"; nothing is quoted.
std::string commandLine(const ManagerCommand& command) {
    std::string line;
    for (const auto& word : command.Args) line += (line.empty() ? "" : " ") + word;
    return line;
}

// The manager's program on the search path. Error: it is missing (the
// manager may not be this machine's).
common::Result<std::string> findProgram(const ServiceManager& manager, const std::string& name) {
    // Only PATH is given to the lookup; an unset PATH is looked up as empty.
    auto program = quern::host::LookPath2(name, {{"PATH", common::LookupEnv("PATH").value_or("")}});
    if (!program) {
        return common::Fail(
            common::Errorf("{} not found: is {} the service manager of this machine? (--manager chooses another)", name,
                           manager.Kind()));
    }
    return program;
}

// Runs the manager's command with this process's environment, its output
// shown as it comes. Errors: the program is missing, or the command failed.
common::Status runCommand(const ServiceManager& manager, const ManagerCommand& command) {
    // The first argument names the program, so Args must not be empty.
    auto program = findProgram(manager, command.Args.front());
    if (!program) return common::Fail(program.error());
    common::ProcessSpec spec;
    spec.Path = *program;
    spec.Args = command.Args;
    spec.Env = common::Environ();
    // Output is printed as it arrives. The callback never fails, so it never ends the process
    // early, and the background context is never cancelled.
    auto status = common::RunProcess(common::Context::Background(), std::move(spec), [](std::string_view bytes) {
        Printf("{}", bytes);
        return common::Status{};
    });
    // The failure is wrapped with the command line, so the message names what ran.
    if (!status) return common::Fail(common::Error::Wrap(commandLine(command), status.error()));
    return {};
}

// Runs the commands in order; one that may fail is reported and passed over.
// Under a root directory nothing runs: the commands are only printed.
common::Status runCommands(const ServiceManager& manager, const std::vector<ManagerCommand>& commands, bool onlyPrint) {
    for (const auto& command : commands) {
        // Under --root the manager is not touched at all, since the written file is not where the
        // manager looks.
        if (onlyPrint) {
            Printf("would run: {}\n", commandLine(command));
            continue;
        }
        auto status = runCommand(manager, command);
        // A command that must succeed ends the sequence at once, and the commands after it never
        // run.
        if (!status && !command.MayFail) return status;
        if (!status) Printf("{} (going on)\n", status.error());
    }
    return {};
}

bool exists(const std::string& path) {
    struct stat info {};
    // lstat, so a dangling symlink at the path still counts as present and blocks an install.
    return ::lstat(path.c_str(), &info) == 0;
}

// The last lines of a text file (read from its last 64 KiB at most), or
// nothing when it cannot be read.
std::vector<std::string> lastLines(const std::string& path, std::size_t count) {
    constexpr std::streamoff kTail = 64 * 1024;
    // Opened at the end, so tellg gives the size at once.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const auto size = static_cast<std::streamoff>(in.tellg());
    // Only the last 64 KiB are read; a 100 KiB file, for example, is read from 36 KiB on.
    in.seekg(size > kTail ? size - kTail : 0);
    std::vector<std::string> lines;
    std::string line;
    if (size > kTail) std::getline(in, line);  // most likely a part of a line
    while (std::getline(in, line)) {
        lines.push_back(std::move(line));
        // Keeps a window of count lines, dropping the oldest once it grows past count.
        if (lines.size() > count) lines.erase(lines.begin());
    }
    return lines;
}

}  // namespace

int ServiceCommand::Run() {
    while (Root.size() > 1 && Root.ends_with('/')) Root.pop_back();
    auto manager = NewServiceManager(Manager);
    if (!manager) {
        Printf("Error: {}\n", manager.error());
        return 1;
    }
    auto executable = common::ExecutablePath();
    if (!executable) {
        Printf("Error: {}\n", executable.error());
        return 1;
    }
    std::error_code ignored;
    // A failure of absolute is ignored and leaves an empty path. lexically_normal removes "." and
    // ".." parts, and the trailing slash it may leave is dropped next.
    auto directory = std::filesystem::absolute(WorkingDirectory, ignored).lexically_normal().string();
    if (directory.size() > 1 && directory.ends_with('/')) directory.pop_back();
    // The definition is built and checked for every subcommand, so even status and stop refuse a
    // bad instance or path.
    auto definition = MakeServiceDefinition(*executable, directory, EnvFile, Instance, InstallingUser());
    if (!definition) {
        Printf("Error: {}\n", definition.error());
        return 1;
    }
    // run and status return before the shared error handling: run gives the runner's own exit
    // code, and status gives 0 when the service runs and 3 otherwise.
    if (Subcommand == "run") return RunRunnerSvc(**manager, *definition);
    if (Subcommand == "status") return Status(**manager, *definition) ? 0 : kStatusNotRunning;

    if (Subcommand == "stop") {
        Printf("Stopping {}: a running job is finished and reported first\n", (*manager)->ServiceName(*definition));
    }
    // Any subcommand not named in this chain is handled as stop.
    auto status = Subcommand == "install"     ? Install(**manager, *definition)
                  : Subcommand == "uninstall" ? Uninstall(**manager, *definition)
                  : Subcommand == "start"     ? runCommand(**manager, (*manager)->Start(*definition))
                                              : runCommand(**manager, (*manager)->Stop(*definition));
    if (!status) {
        Printf("Error: {}\n", status.error());
        return 1;
    }
    return 0;
}

common::Status ServiceCommand::Install(const ServiceManager& manager, const ServiceDefinition& definition) {
    // Root is put in front of the manager's absolute path; Root "/tmp/s" and "/etc/x.service", for
    // example, give "/tmp/s/etc/x.service".
    const auto path = Root + manager.DefinitionPath(definition);
    // Root is required only when writing into the live system; under --root any user may write.
    if (Root.empty() && ::geteuid() != 0) {
        return common::Fail(common::Errorf(
            "installing the service writes {}: run svc install as root (sudo), or write it under a directory with "
            "--root DIR",
            path));
    }
    // The definition is rendered before anything touches the disk, so a definition the manager
    // refuses leaves no file.
    auto text = manager.Render(definition);
    if (!text) return common::Fail(text.error());
    // An existing file is never overwritten; reinstalling needs svc uninstall first.
    if (exists(path)) {
        return common::Fail(common::Errorf("service {} is already installed ({}): run svc uninstall first",
                                           manager.ServiceName(definition), path));
    }
    std::error_code created;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), created);
    // The error names the definition file's path, not the directory that could not be made.
    if (created) return common::Fail(common::PathError("mkdir", path, created.value()));
    if (auto written = common::WriteFileAtomic(path, *text, manager.DefinitionMode()); !written) return written;
    // WriteFileAtomic's mode passes through the umask; the definition's own
    // bits are what the manager expects.
    if (::chmod(path.c_str(), manager.DefinitionMode()) != 0)
        return common::Fail(common::PathError("chmod", path, errno));
    Printf("Wrote {}\n", path);
    // Under --root these commands are only printed.
    if (auto enabled = runCommands(manager, manager.AfterInstall(definition), !Root.empty()); !enabled) return enabled;
    Printf("Success\n");
    Printf(
        "Add the variables the jobs need, such as HOME and PATH, to {}/{} (one NAME=value a line; dotenv syntax: "
        "# comments, \"export\", quoted values; see \"Running as a service\" in the README).\n",
        definition.WorkingDirectory, definition.EnvFile);
    // The suggested start command repeats the options that pick this same service and manager.
    std::string options;
    if (!definition.Instance.empty()) options += " --instance " + definition.Instance;
    if (!Manager.empty()) options += " --manager " + Manager;
    Printf("Then start the service: sudo skerrow svc start{}\n", options);
    return {};
}

common::Status ServiceCommand::Uninstall(const ServiceManager& manager, const ServiceDefinition& definition) {
    const auto path = Root + manager.DefinitionPath(definition);
    // A root directory lifts the root check here as well, though the message does not mention
    // --root.
    if (Root.empty() && ::geteuid() != 0) {
        return common::Fail(common::Errorf("removing the service deletes {}: run svc uninstall as root (sudo)", path));
    }
    if (!exists(path)) {
        return common::Fail(common::Errorf("service {} is not installed (no {})", manager.ServiceName(definition),
                                           path));
    }
    // Stopping and disabling run while the file still exists, so the manager still knows the
    // service when it is stopped.
    if (auto stopped = runCommands(manager, manager.BeforeUninstall(definition), !Root.empty()); !stopped)
        return stopped;
    if (auto removed = common::RemoveFile(path); !removed) return removed;
    Printf("Removed {}\n", path);
    if (auto reloaded = runCommands(manager, manager.AfterUninstall(definition), !Root.empty()); !reloaded)
        return reloaded;
    Printf("Success\n");
    return {};
}

bool ServiceCommand::Status(const ServiceManager& manager, const ServiceDefinition& definition) {
    // No Root prefix: status always looks at the live system's definition.
    const auto path = manager.DefinitionPath(definition);
    const bool installed = exists(path);
    Printf("Service: {} ({})\n", manager.ServiceName(definition), manager.Kind());
    Printf("Definition: {} ({})\n", path, installed ? "installed" : "not installed");
    bool running = false;
    if (installed) {
        auto command = manager.IsRunning(definition);
        // A missing manager program is shown as "unknown" and counts as not running, not as an
        // error.
        if (auto program = findProgram(manager, command.Args.front()); !program) {
            Printf("Running: unknown ({})\n", program.error());
        } else {
            // Any failure of the IsRunning command reads as not running; its output is still
            // printed.
            running = runCommand(manager, command).has_value();
            Printf("Running: {}\n", running ? "yes" : "no");
        }
    }
    // This is the file that svc run sends standard error to, in the working directory.
    const auto errorLog = definition.WorkingDirectory + "/skerrow-log-error.txt";
    auto lines = lastLines(errorLog, kErrorLogLines);
    if (lines.empty()) {
        Printf("Error log: {} (empty or missing)\n", errorLog);
    } else {
        Printf("Error log: {}, last lines:\n", errorLog);
        for (const auto& line : lines) Printf("  {}\n", line);
    }
    return running;
}

}  // namespace skerrow::cli
