#include "cli/svc_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/signal_task.h"
#include "common/console.h"
#include "common/dotenv.h"
#include "common/env.h"
#include "common/stop_signals.h"
#include "common/strings.h"
#include "quern/host/host_environment.h"

namespace skerrow::cli {

using common::Printf;

namespace {

// How long the service waits for the manager's stop signal after asking
// for it.
constexpr std::chrono::seconds kStopSignalWait{10};

// Sends target (standard output or error) to the end of the log file from
// now on; a file that cannot be opened leaves target as it is.
void appendTo(const char* name, int target) {
    int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        std::fprintf(stderr, "Failed to open log file %s: %s\n", name, std::strerror(errno));
        return;
    }
    if (target == STDOUT_FILENO) std::fflush(stdout);
    if (::dup2(fd, target) < 0) std::fprintf(stderr, "Failed to log to %s: %s\n", name, std::strerror(errno));
    ::close(fd);
}

// The run options the ACTIONS_RUNNER_INPUT_* variables give.
RunCommand runnerOptions() {
    RunCommand runner;
    runner.JITConfig = common::LookupEnv("ACTIONS_RUNNER_INPUT_JITCONFIG").value_or("");
    if (auto workerArgs = common::LookupEnv("ACTIONS_RUNNER_INPUT_WORKER_ARGS")) {
        runner.WorkerArgs = common::SplitString(*workerArgs, ",");
    }
    runner.Once = common::LookupEnvBool("ACTIONS_RUNNER_INPUT_ONCE").value_or(runner.Once);
    runner.Trace = common::LookupEnvBool("ACTIONS_RUNNER_INPUT_TRACE").value_or(runner.Trace);
    runner.Terminal = common::LookupEnvBool("ACTIONS_RUNNER_INPUT_TERMINAL").value_or(runner.Terminal);
    return runner;
}

}  // namespace

int RunRunnerSvc(const ServiceManager& manager, const ServiceDefinition& definition) {
    if (::chdir(definition.WorkingDirectory.c_str()) != 0) {
        Printf("Error: chdir {}: {}\n", definition.WorkingDirectory, std::strerror(errno));
        return 1;
    }
    appendTo("skerrow-log.txt", STDOUT_FILENO);
    appendTo("skerrow-log-error.txt", STDERR_FILENO);
    if (auto loaded = common::LoadDotenv(definition.EnvFile); !loaded) {
        fmt::print(stderr, "Failed to load environment file {}: {}\n", definition.EnvFile, loaded.error());
    }

    auto runner = runnerOptions();
    quern::host::SetContainerAllocateTerminal(runner.Terminal);
    auto [accepting, cancelAccepting] = common::Context::WithCancel(common::Context::Background());
    auto [jobs, cancelJobs] = common::Context::WithCancel(common::Context::Background());
    int status = 0;
    {
        SignalTask signals(cancelAccepting, cancelJobs, jobs, SignalTask::Term::StopsAccepting);
        status = runner.RunWithContext(accepting, jobs);
    }
    // A stop signal ended the runner, or it ended by itself (once mode, a
    // fatal error) and the service must not be restarted.
    const bool stopRequested = accepting.Done();
    cancelAccepting();
    cancelJobs();
    if (!stopRequested) {
        auto asked = manager.StopFromService(definition);
        if (!asked) {
            Printf("Failed to stop service: {}\n", asked.error());
        } else if (*asked && !common::WaitStopSignalFor(kStopSignalWait)) {
            Printf("The service manager sent no stop signal within {} s\n", kStopSignalWait.count());
        }
    }
    if (status != 0) fmt::print(stderr, "Error: runner failed with exit code {}\n", status);
    return status;
}

}  // namespace skerrow::cli
