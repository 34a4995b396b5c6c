#include "quern/runner/job/run_workflow.h"

#include <functional>
#include <set>

#include "quern/runner/job/run_job.h"

namespace quern::runner {

using common::Fail;

common::Result<std::vector<std::string>> JobOrder(const model::Workflow& workflow, const std::string& only) {
    if (!only.empty() && workflow.GetJob(only) == nullptr) {
        return Fail(common::Errorf("job '{}' not found in the workflow", only));
    }
    std::vector<std::string> order;
    std::set<std::string> placed;
    std::set<std::string> visiting;
    std::function<common::Status(const std::string&)> visit = [&](const std::string& id) -> common::Status {
        if (placed.contains(id)) return {};
        if (visiting.contains(id)) return Fail(common::Errorf("jobs need each other in a cycle through '{}'", id));
        const auto* job = workflow.GetJob(id);
        if (job == nullptr) return Fail(common::Errorf("a job needs '{}', which is not in the workflow", id));
        visiting.insert(id);
        for (const auto& need : job->Needs()) {
            if (auto status = visit(need); !status) return status;
        }
        visiting.erase(id);
        placed.insert(id);
        order.push_back(id);
        return {};
    };
    auto roots = only.empty() ? workflow.GetJobIDs() : std::vector<std::string>{only};
    for (const auto& id : roots) {
        if (auto status = visit(id); !status) return Fail(status.error());
    }
    return order;
}

WorkflowOutcome RunWorkflow(const WorkflowSpec& spec, JobObserver& observer, const common::Context& ctx) {
    WorkflowOutcome outcome;
    auto results = std::make_shared<JobResults>();
    auto stopped = [&] { return ctx.Done() || (spec.Cancellation && spec.Cancellation->Done()); };
    for (const auto& id : spec.Jobs) {
        if (stopped()) break;
        const auto* job = spec.Workflow->GetJob(id);
        if (job == nullptr) {
            outcome.Errors.push_back(common::Errorf("job '{}' not found in the workflow", id));
            outcome.Succeeded = false;
            continue;
        }
        auto combinations = job->GetMatrixes();
        if (!combinations) {
            outcome.Errors.push_back(common::Error::Wrap(fmt::format("job '{}'", id), combinations.error()));
            outcome.Succeeded = false;
            continue;
        }
        for (auto& matrix : *combinations) {
            if (stopped()) {
                outcome.Succeeded = false;
                break;
            }
            JobSpec job;
            job.Workflow = spec.Workflow;
            job.JobID = id;
            job.Matrix = std::move(matrix);
            job.Config = spec.Config;
            job.EventJSON = spec.EventJSON;
            job.Results = results;
            job.Cancellation = spec.Cancellation;
            if (RunJob(job, observer, ctx).Result == JobStatus::Failure) outcome.Succeeded = false;
        }
    }
    return outcome;
}

}  // namespace quern::runner
