// The job listener: serves every runner of the settings and runs their jobs.
#pragma once

#include <string>

#include "common/context.h"
#include "common/error.h"
#include "protocol/runner_settings.h"

namespace skerrow::listener {

struct RunRunner {
    bool Once = false;
    bool Trace = false;
    std::string Version;
    protocol::RunnerSettings Settings;

    // Listens until the accepting context ends (no new jobs) or the job
    // cancellation context ends (running jobs are cancelled).
    common::Status Run(const common::Context& accepting, const common::Context& jobCancellation);
};

}  // namespace skerrow::listener
