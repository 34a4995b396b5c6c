// svc run: the entry point of the runner's system service. The runner's
// options come from ACTIONS_RUNNER_INPUT_* variables (usually set in the
// environment file), its output goes to log files in the working directory,
// and the service manager's stop signal ends it gracefully.
#pragma once

#include "cli/service_definition.h"
#include "cli/service_manager.h"

namespace skerrow::cli {

// Changes to the definition's working directory, appends standard output to
// "skerrow-log.txt" and standard error to "skerrow-log-error.txt" there
// (created 0640; a file that cannot be opened leaves that output where it
// was), loads the environment file over the process environment (a failure
// is reported on standard error and the service goes on), and runs the
// listener. SIGTERM or SIGINT stops it gracefully: no new jobs, a running
// job finishes and is reported first; a second one cancels the job. A
// runner that ends by itself asks the manager to stop the service. Returns
// the exit status: 1 when the working directory cannot be entered or the
// runner failed, else 0.
int RunRunnerSvc(const ServiceManager& manager, const ServiceDefinition& definition);

}  // namespace skerrow::cli
