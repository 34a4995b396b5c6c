// Several jobs of one workflow, each after the jobs it needs and each matrix
// combination in turn, sharing the run's job results (the needs context).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "quern/model/workflow.h"
#include "quern/runner/job/config.h"
#include "quern/runner/job/job_observer.h"

namespace quern::runner {

// The jobs to run, each after the jobs it needs: all of them, or the one
// named and the jobs it needs. Errors: an unknown job, a need that is not in
// the workflow, needs in a cycle.
common::Result<std::vector<std::string>> JobOrder(const model::Workflow& workflow, const std::string& only);

struct WorkflowSpec {
    std::shared_ptr<const model::Workflow> Workflow;
    std::vector<std::string> Jobs;  // in the order to run them (JobOrder)
    std::shared_ptr<runner::Config> Config;
    std::string EventJSON;
    // When it ends, the running job is asked to stop and no further job
    // starts.
    std::optional<common::Context> Cancellation;
};

struct WorkflowOutcome {
    bool Succeeded = true;  // every job that ran succeeded
    // Jobs that could not run at all ("job 'ID': <error>"); their job failed.
    std::vector<common::Error> Errors;
};

// Runs the jobs of spec in order; ctx as for RunJob.
WorkflowOutcome RunWorkflow(const WorkflowSpec& spec, JobObserver& observer, const common::Context& ctx);

}  // namespace quern::runner
