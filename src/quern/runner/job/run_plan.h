// The plan runner: the jobs of a plan on this machine, each as soon as the
// jobs it needs have finished, several at once, each matrix combination as
// a job of its own.
//
//     PlanSpec spec;
//     spec.Plan = planned.Plan;
//     spec.Config = config;  // Config->Parallel: jobs at once (0: one per processor)
//     auto outcome = RunPlan(spec, observer, ctx);
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "quern/model/matrix_value.h"
#include "quern/planner/plan.h"
#include "quern/runner/job/config.h"
#include "quern/runner/job/job_observer.h"
#include "quern/runner/job/job_results.h"
#include "quern/runner/job/workflow_call.h"

namespace quern::runner {

struct PlanSpec {
    planner::Plan Plan;
    std::shared_ptr<runner::Config> Config;
    std::string EventJSON;
    // When it ends, the running jobs are asked to stop and no further job
    // starts.
    std::optional<common::Context> Cancellation;
    // For the plan of a called workflow: what its jobs get from the caller.
    std::shared_ptr<const WorkflowCall> Call;
};

struct PlanOutcome {
    // Every job that ran succeeded or failed with continue-on-error.
    bool Succeeded = true;
    // "job '<name>' failed" for the first job in stage order that failed
    // (without continue-on-error), else nothing.
    std::optional<common::Error> Failure;
    // Jobs that could not run at all ("job 'ID': <error>"); they failed.
    std::vector<common::Error> Errors;
    // The results of each workflow's jobs (the needs, and jobs, contexts).
    std::map<const model::Workflow*, std::shared_ptr<JobResults>> Results;
};

// Runs the plan. A job starts once every job it needs has finished (the
// stages only order what can run); Config->Parallel jobs (matrix
// combinations) run at once, one per processor when it is 0; a job's
// combinations run at most max-parallel at once. With fail-fast (the
// default) a failed combination cancels the job's others. observer hears of
// every job, from several tasks; ctx as for RunJob.
PlanOutcome RunPlan(const PlanSpec& spec, JobObserver& observer, const common::Context& ctx);

// The combinations that pass filter: for every key of a combination that
// the filter names, the value's text is in the key's set. Order is kept.
std::vector<model::MatrixCombination> selectMatrixes(std::vector<model::MatrixCombination> matrices,
                                                     const std::map<std::string, std::set<std::string>>& filter);

}  // namespace quern::runner
