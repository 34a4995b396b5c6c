/*
 * Runs a workflow's jobs one after another on the calling thread. JobOrder orders job IDs
 * depth-first so that every job comes after its needs. RunWorkflow expands each job into matrix
 * combinations and runs each as a PreparedJob, one at a time. All cells share one JobResults, so
 * later jobs and matrix expressions see earlier results. Fail-fast skips only the remaining
 * combinations of the failing job, not later jobs.
 */
#include "quern/runner/job/run_workflow.h"

#include <functional>
#include <set>

#include "quern/core/call_context.h"
#include "quern/model/contains_expression.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/job/run_job.h"

namespace quern::runner {

using common::Fail;

common::Result<std::vector<std::string>> JobOrder(const model::Workflow& workflow, const std::string& only) {
    if (!only.empty() && workflow.GetJob(only) == nullptr) {
        return Fail(common::Errorf("job '{}' not found in the workflow", only));
    }
    std::vector<std::string> order;
    std::set<std::string> placed;
    // IDs on the current depth-first path; meeting one of them again means the needs form a cycle.
    std::set<std::string> visiting;
    std::function<common::Status(const std::string&)> visit = [&](const std::string& id) -> common::Status {
        if (placed.contains(id)) return {};
        // For example, when a needs b and b needs a, visit(a) calls visit(b), which finds a still
        // in visiting.
        if (visiting.contains(id)) return Fail(common::Errorf("jobs need each other in a cycle through '{}'", id));
        const auto* job = workflow.GetJob(id);
        if (job == nullptr) return Fail(common::Errorf("a job needs '{}', which is not in the workflow", id));
        visiting.insert(id);
        for (const auto& need : job->Needs()) {
            if (auto status = visit(need); !status) return status;
        }
        visiting.erase(id);
        placed.insert(id);
        // Pushed only after all its needs, so they come earlier in order.
        order.push_back(id);
        return {};
    };
    // With only set, the result is that job and, transitively, the jobs it needs.
    auto roots = only.empty() ? workflow.GetJobIDs() : std::vector<std::string>{only};
    for (const auto& id : roots) {
        if (auto status = visit(id); !status) return Fail(status.error());
    }
    return order;
}

namespace {

// The job's matrix combinations. A matrix that holds expressions (one built
// from a needed job's output) is evaluated now, when the jobs it needs have
// run, with the job's contexts.
common::Result<std::vector<model::MatrixCombination>> combinationsOf(const WorkflowSpec& spec, const std::string& id,
                                                                     const model::Job& job,
                                                                     const std::shared_ptr<JobResults>& results,
                                                                     const common::Context& ctx) {
    if (!job.Strategy || !model::ContainsExpression(job.Strategy->RawMatrix)) return job.GetMatrixes();
    RunContext rc;
    // Without a spec Config, the RunContext keeps its own default.
    rc.Config = spec.Config ? spec.Config : rc.Config;
    rc.Run = {spec.Workflow, id};
    rc.EventJSON = spec.EventJSON;
    rc.Results = results;
    auto evaluated = job;
    if (auto status = rc.jobEvaluator(ctx).EvaluateYamlNode(ctx, evaluated.Strategy->RawMatrix); !status) {
        return Fail(common::Error::Wrap("error while evaluating the matrix", status.error()));
    }
    return evaluated.GetMatrixes();
}

}  // namespace

WorkflowOutcome RunWorkflow(const WorkflowSpec& spec, JobObserver& observer, const common::Context& ctx) {
    WorkflowOutcome outcome;
    auto results = std::make_shared<JobResults>();
    auto stopped = [&] { return ctx.Done() || (spec.Cancellation && spec.Cancellation->Done()); };
    for (const auto& id : spec.Jobs) {
        // A stop between jobs ends the loop before the next job is looked up.
        if (stopped()) break;
        const auto* job = spec.Workflow->GetJob(id);
        if (job == nullptr) {
            outcome.Errors.push_back(common::Errorf("job '{}' not found in the workflow", id));
            outcome.Succeeded = false;
            continue;
        }
        auto combinations = combinationsOf(spec, id, *job, results, ctx);
        if (!combinations) {
            outcome.Errors.push_back(common::Error::Wrap(fmt::format("job '{}'", id), combinations.error()));
            outcome.Succeeded = false;
            continue;
        }
        // With fail-fast (the default), a failed cell cancels the cells not
        // started yet; a cell whose continue-on-error holds does not.
        const bool failFast = !job->Strategy || job->Strategy->GetFailFast();
        const int total = static_cast<int>(combinations->size());
        for (int index = 0; index < total; ++index) {
            if (stopped()) {
                outcome.Succeeded = false;
                break;
            }
            JobSpec cell;
            cell.Workflow = spec.Workflow;
            cell.JobID = id;
            // Moved out because each combination is used by exactly one cell.
            cell.Matrix = std::move((*combinations)[index]);
            cell.MatrixIndex = index;
            cell.MatrixTotal = total;
            cell.Config = spec.Config;
            cell.EventJSON = spec.EventJSON;
            cell.Results = results;
            cell.Cancellation = spec.Cancellation;
            PreparedJob prepared(cell, ctx);
            // The job's result gathers its cells'; this cell failed when
            // something of its own failed.
            if (!prepared.Run(observer).Error() || prepared.ContinueOnError()) continue;
            outcome.Succeeded = false;
            // For example, with 4 cells and a failure at index 1, cells 2 and 3 are skipped and
            // reported; the next job still runs.
            if (failFast && index + 1 < total) {
                core::Logger(ctx).Infof("🚫  Job '{}': {} matrix combination(s) not started, cancelled by fail-fast", id,
                                        total - index - 1);
                break;
            }
        }
    }
    return outcome;
}

}  // namespace quern::runner
