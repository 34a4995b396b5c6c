// The job listener: serves every runner of the settings, each through its own
// message session, and runs the jobs they receive one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "common/context.h"
#include "common/error.h"
#include "listener/job_run.h"
#include "listener/runner_environment.h"
#include "protocol/runner_settings.h"

namespace skerrow::listener {

struct RunRunner {
    // Run one job and stop; set by --once, by an ephemeral runner, or by a
    // stop request while a job runs. Read and set from several tasks.
    std::atomic<bool> Once{false};
    bool Trace = false;
    std::string Version;
    protocol::RunnerSettings Settings;
    // How an accepted job request is run.
    JobRunFunction JobRun = RunJob;
    // How long reporting a job's end waits before each retry.
    std::chrono::milliseconds FinishRetryWait = std::chrono::seconds(10);

    // Listens until the accepting context ends (no new jobs; a running job
    // finishes) or the job cancellation context ends (running jobs are
    // cancelled). Errors: "please configure the runner" without an instance,
    // "fatal error, see log" when a listener failed fatally (for instance a
    // runner removed at the service), or the first private key that cannot
    // be decoded.
    common::Status Run(RunnerEnvironment& environment, const common::Context& accepting,
                       const common::Context& jobCancellation);
};

}  // namespace skerrow::listener
