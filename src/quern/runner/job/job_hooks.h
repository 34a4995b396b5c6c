// The job hooks: scripts of this machine, named by the configuration, that
// run before a job's first step ("Set up runner") and after its last
// ("Complete runner"), each logged as a stage of its own.
#pragma once

#include "quern/core/executor.h"
#include "quern/runner/job/job_observer.h"

namespace quern::runner {

struct RunContext;

// The executor of the hook's script (Config's JobStartedHook or
// JobCompletedHook), or one that does nothing when the configuration names
// none. The script runs in the job's environment with the job's variables;
// a ".sh" file with bash -e, any other file as a program (its "#!" line
// says what runs it). The observer hears of the hook's start and result;
// a failing script is the executor's error.
core::Executor jobHook(RunContext& rc, JobHook hook);

}  // namespace quern::runner
