/*
 * Runs the listener that takes and executes jobs until it ends. Run makes two cancellable
 * contexts, one for accepting jobs and one for the running job, and hands both cancel functions to
 * SignalTask. Meanwhile RunWithContext loads the settings, clears the ACTIONS_RUNNER_INPUT_
 * variables, and runs the listener with a QuernRunner as the job environment.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/quern_runner.h"
#include "cli/commands.h"
#include "cli/settings_store.h"
#include "cli/signal_task.h"
#include "common/console.h"
#include "common/version.h"
#include "listener/run_runner.h"
#include "quern/host/host_environment.h"
#include "registration/jit_config.h"

extern char** environ;

namespace skerrow::cli {

using common::Printf;

namespace {

// The option stand-ins are for the runner, not for the jobs it runs.
void removeInputVariables() {
    constexpr std::string_view prefix = "ACTIONS_RUNNER_INPUT_";
    std::vector<std::string> names;
    // Names are collected first and unset after the loop, because unsetenv changes environ while
    // it is being walked.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view variable(*entry);
        if (!variable.starts_with(prefix)) continue;
        // An entry without '=' gives the whole entry as its name.
        names.emplace_back(variable.substr(0, variable.find('=')));
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
}

}  // namespace

int RunCommand::Run() {
    // Set before any job starts, from the --terminal flag.
    quern::host::SetContainerAllocateTerminal(Terminal);
    auto [accepting, cancelAccepting] = common::Context::WithCancel(common::Context::Background());
    auto [jobs, cancelJobs] = common::Context::WithCancel(common::Context::Background());
    int status = 0;
    {
        SignalTask signals(cancelAccepting, cancelJobs, jobs);
        status = RunWithContext(accepting, jobs);
        // Both contexts are cancelled before SignalTask is destroyed at the end of the block,
        // whatever the listener returned.
        cancelAccepting();
        cancelJobs();
    }
    return status;
}

int RunCommand::RunWithContext(const common::Context& accepting, const common::Context& jobCancellation) {
    common::Result<protocol::RunnerSettings> settings;
    if (!JITConfig.empty()) {
        settings = registration::ParseJitRunnerConfig(JITConfig);
        if (!settings) {
            Printf("jitconfig is corrupted: {}, please reconfigure the runner\n", settings.error());
            return 1;
        }
    } else {
        settings = LoadConfiguration(".");
        if (!settings) {
            Printf("settings.json is corrupted: {}, please reconfigure the runner\n", settings.error());
            return 1;
        }
    }
    // Removed only after the settings are read, and from this process's environment, so jobs run
    // later do not see them.
    removeInputVariables();

    listener::RunRunner listener;
    listener.Once = Once;
    listener.Trace = Trace;
    listener.Version = common::kVersion;
    listener.Settings = std::move(*settings);
    // Jobs run in this process, or in a child process when the operator
    // names one.
    bridge::QuernRunner environment;
    environment.WorkerArgs = WorkerArgs;
    // Stale job directories are cleared before the listener takes any job.
    environment.RemoveStaleJobDirectories();
    auto status = listener.Run(environment, accepting, jobCancellation);
    if (!status) {
        Printf("Error: {}\n", status.error());
        return 1;
    }
    return 0;
}

}  // namespace skerrow::cli
