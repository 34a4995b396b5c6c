// One job as a single executor of a fixed shape: set up job; the pre stages
// of all steps; the matrix line; their main stages; their post stages in
// reverse order; complete job; then the job's result and outputs. The shape
// decides what still runs after a failure or a cancellation; the run
// context's observer hears of each phase and stage.
#pragma once

#include <functional>
#include <memory>

#include "common/context.h"
#include "common/error.h"
#include "quern/core/executor.h"
#include "quern/model/step.h"
#include "quern/runner/job/job_info.h"
#include "quern/runner/step/step.h"

namespace quern::runner {

struct RunContext;

// Makes the step object of a step record (newStep in the engine).
using StepFactory = std::function<common::Result<std::unique_ptr<Step>>(model::Step* record, RunContext* rc)>;

core::Executor newJobExecutor(JobInfo& info, StepFactory factory, RunContext& rc);

// Stores the job's result ("failure" unless success; with a matrix, the
// result of an earlier combination stays) and logs "🏁  Job succeeded" or
// "🏁  Job failed" with the field jobResult.
void setJobResult(const common::Context& ctx, JobInfo& info, RunContext& rc, bool success);
// For a called workflow whose jobs have all run (rc stands for the whole
// workflow, its Results those of its jobs): the workflow_call outputs,
// evaluated with the jobs context, become the calling job's outputs.
void setJobOutputs(const common::Context& ctx, RunContext& rc);

// Runs the stage with the step's logger (fields step, stepID, stage) and
// the step's process output going through the command handler to the log.
core::Executor useStepLogger(RunContext& rc, model::Step& record, StepStage stage, core::Executor executor);

}  // namespace quern::runner
