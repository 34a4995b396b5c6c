/*
 * Runs a plan's jobs on several threads at once. Run flattens the stages into Scheduled entries,
 * turns each job's needs into indices of runs of the same workflow, and sizes the log label.
 * schedule then starts a thread for each run whose needs have all finished, and waits on changed_
 * until nothing runs and nothing more can start. runJob expands a run into matrix combinations
 * filtered by selectMatrixes, and runs them on up to max-parallel worker threads with fail-fast
 * cancellation. While job threads run, the Started, Finished and Failed flags and errors_ are read
 * and written only under mu_.
 */
#include "quern/runner/job/run_plan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quern/core/call_context.h"
#include "quern/model/contains_expression.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/job/run_job.h"

namespace quern::runner {

using common::Context;
using common::Fail;

namespace {

// A strategy without max-parallel, or no strategy at all: this many
// combinations of one job at once.
constexpr int kDefaultMaxParallel = 4;

// One run of the plan and where it has got to.
struct Scheduled {
    planner::Run Run;
    std::vector<std::size_t> Needs;  // the runs it waits for
    std::shared_ptr<JobResults> Results;
    // Set by the scheduler under mu_ before the run's thread exists, so a run is never started
    // twice.
    bool Started = false;
    // Set by the job thread when runJob returns; a dependent run is ready once all its needs have
    // this set.
    bool Finished = false;
    bool Failed = false;  // failed without continue-on-error, or could not run
};

// Lives for one RunPlan call. runs_ is filled in Run and never resized afterwards, because job
// threads hold references to its elements.
class PlanRunner {
public:
    PlanRunner(const PlanSpec& spec, JobObserver& observer, const Context& ctx)
        : spec_(spec), observer_(observer), ctx_(ctx) {}

    PlanOutcome Run();

private:
    // True once either the call's context or the plan's own Cancellation is done.
    bool stopped() const { return ctx_.Done() || (spec_.Cancellation && spec_.Cancellation->Done()); }
    void schedule(PlanOutcome& outcome);
    std::string labelPrefix(const planner::Run& run) const;
    // Runs every matrix combination of the run; whether it failed.
    bool runJob(Scheduled& run);
    common::Result<std::vector<model::MatrixCombination>> combinationsOf(const Scheduled& run, const model::Job& job);

    // Held by reference, so the spec must outlive the runner.
    const PlanSpec& spec_;
    JobObserver& observer_;
    Context ctx_;
    // Both are set in Run before schedule and only read afterwards, so they need no lock.
    bool severalWorkflows_ = false;
    std::size_t labelWidth_ = 0;

    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Scheduled> runs_;        // Started, Finished, Failed guarded by mu_
    std::vector<common::Error> errors_;  // guarded by mu_
};

// For example, a caller named "build" and a plan of several workflows, one of them "ci", give
// "build/ci/".
std::string PlanRunner::labelPrefix(const planner::Run& run) const {
    std::string prefix;
    if (spec_.Call && spec_.Call->Caller != nullptr) prefix = spec_.Call->Caller->Name + "/";
    if (severalWorkflows_) prefix += run.Workflow->Name + "/";
    return prefix;
}

// The name a job's log lines are labelled with, as far as it is known before
// it runs: a name with expressions counts as its job ID.
std::string expectedName(const planner::Run& run) {
    // With no job, an empty name or a name holding an expression, the label is the job ID.
    const auto* job = run.Job();
    if (job == nullptr || job->Name.empty() || job->Name.find("${{") != std::string::npos) return run.JobID;
    auto name = job->Name;
    // Only a matrix without expressions can be counted up front. For example, "test" with 12
    // combinations gives "test-12", which is as wide as the longest numbered cell name.
    if (job->Strategy && !model::ContainsExpression(job->Strategy->RawMatrix)) {
        if (auto combinations = job->GetMatrixes(); combinations && combinations->size() > 1) {
            name += "-" + std::to_string(combinations->size());
        }
    }
    return name;
}

common::Result<std::vector<model::MatrixCombination>> PlanRunner::combinationsOf(const Scheduled& run,
                                                                                 const model::Job& job) {
    // A matrix that holds expressions (one built from a needed job's
    // output) is evaluated now, when the jobs it needs have run.
    if (!job.Strategy || !model::ContainsExpression(job.Strategy->RawMatrix)) return job.GetMatrixes();
    // The run's contexts (config, event, needs results, caller) that the matrix expressions are
    // evaluated against.
    RunContext rc;
    rc.Config = spec_.Config;
    rc.Run = run.Run;
    rc.EventJSON = spec_.EventJSON;
    rc.Results = run.Results;
    rc.Call = spec_.Call;
    rc.caller = spec_.Call ? spec_.Call->Caller : nullptr;
    // The copy's RawMatrix is evaluated in place, so the plan's own job keeps its unevaluated
    // matrix.
    auto evaluated = job;
    if (auto status = rc.jobEvaluator(ctx_).EvaluateYamlNode(ctx_, evaluated.Strategy->RawMatrix); !status) {
        return Fail(common::Error::Wrap("error while evaluating the matrix", status.error()));
    }
    return evaluated.GetMatrixes();
}

// Returns true when the job counts as failed: it is missing, its matrix fails, a combination fails
// without continue-on-error, or some combination never started.
bool PlanRunner::runJob(Scheduled& run) {
    const auto& id = run.Run.JobID;
    const auto* job = run.Run.Job();
    if (job == nullptr) {
        // Other job threads push to errors_ at the same time, so the push is made under mu_.
        const std::lock_guard lock(mu_);
        errors_.push_back(common::Errorf("job '{}' not found in the workflow", id));
        return true;
    }
    auto combinations = combinationsOf(run, *job);
    if (!combinations) {
        const std::lock_guard lock(mu_);
        errors_.push_back(common::Error::Wrap(fmt::format("job '{}'", id), combinations.error()));
        return true;
    }
    const auto found = combinations->size();
    auto cells = selectMatrixes(std::move(*combinations), spec_.Config->Matrix);
    if (cells.size() < found) {
        core::Logger(ctx_).Infof("Job '{}': {} of {} matrix combination(s) left out by the matrix filter", id,
                                 found - cells.size(), found);
    }
    const bool failFast = !job->Strategy || job->Strategy->GetFailFast();
    // For example, max-parallel 0 or 10 with 3 combinations gives 3; no strategy gives 4, capped
    // at the total.
    int maxParallel = job->Strategy ? job->Strategy->GetMaxParallel() : kDefaultMaxParallel;
    const int total = static_cast<int>(cells.size());
    if (maxParallel <= 0 || maxParallel > total) maxParallel = total;
    // A name without expressions gets the combination's number when there
    // are several.
    const bool numbered = total > 1 && !job->Name.empty() && job->Name.find("${{") == std::string::npos;

    // Fail-fast cancels the combinations still running, and keeps the rest
    // from starting.
    auto [cancellation,
          cancelCells] = Context::WithCancel(spec_.Cancellation ? *spec_.Cancellation : Context::Background());
    // Each worker claims the next index atomically, so every combination runs at most once.
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    // resultFailed records a Failure result even under continue-on-error; failed counts only the
    // failures that fail the job.
    std::atomic<bool> resultFailed{false};
    // exchange lets only the first failing worker log and cancel.
    std::atomic<bool> failedFast{false};
    auto worker = [&] {
        for (;;) {
            // A worker checks this before claiming an index, so once stopped no further
            // combination starts.
            if (failedFast || stopped()) return;
            const int index = next++;
            if (index >= total) return;
            JobSpec cell;
            cell.Workflow = run.Run.Workflow;
            cell.JobID = id;
            cell.Matrix = cells[index];
            cell.MatrixIndex = index;
            cell.MatrixTotal = total;
            cell.Config = spec_.Config;
            cell.EventJSON = spec_.EventJSON;
            cell.Results = run.Results;
            cell.Cancellation = cancellation;
            cell.Call = spec_.Call;
            if (numbered) cell.Name = fmt::format("{}-{}", job->Name, index + 1);
            cell.LabelPrefix = labelPrefix(run.Run);
            cell.LabelWidth = labelWidth_;
            PreparedJob prepared(cell, ctx_);
            auto outcome = prepared.Run(observer_);
            if (outcome.Result == JobStatus::Failure) resultFailed = true;
            if (!outcome.Error() || prepared.ContinueOnError()) continue;
            failed = true;
            if (failFast && !failedFast.exchange(true)) {
                // For example, with total 5 and next at 3 when a cell fails, indices 3 and 4 are
                // reported as not started.
                const int notStarted = std::max(0, total - next.load());
                if (notStarted > 0) {
                    core::Logger(ctx_).Infof(
                        "🚫  Job '{}': {} matrix combination(s) not started, cancelled by fail-fast", id, notStarted);
                }
                cancelCells();
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        // The calling thread is itself a worker, so only maxParallel-1 extra threads are made. The
        // jthreads join at the end of the block, so every cell has finished before the flags are
        // read.
        for (int i = 1; i < maxParallel; ++i) workers.emplace_back(worker);
        worker();
    }
    // Releases the derived context once no cell uses it any more.
    cancelCells();
    // The job's result gathers its combinations': one failed, the job did.
    if (resultFailed) run.Results->Set(id, JobStatus::Failure);
    // Combinations that a cancellation kept from starting fail the job.
    return failed || next.load() < total;
}

void PlanRunner::schedule(PlanOutcome& outcome) {
    // A cancellation wakes the scheduler, which then starts nothing more.
    auto wake = [this] {
        const std::lock_guard guard(mu_);
        changed_.notify_all();
    };
    // Held for the whole loop, so a cancellation at any point wakes the scheduler.
    auto onCtx = ctx_.OnDone(wake);
    std::optional<common::DoneRegistration> onCancel;
    if (spec_.Cancellation) onCancel.emplace(spec_.Cancellation->OnDone(wake));
    std::vector<std::jthread> tasks;
    // Held while scanning runs_ and released only inside wait, so the flags stay consistent.
    std::unique_lock lock(mu_);
    for (;;) {
        std::size_t running = 0;
        std::size_t waiting = 0;
        for (auto& run : runs_) {
            if (run.Started) {
                if (!run.Finished) ++running;
                continue;
            }
            // Once stopped, unstarted runs stay unstarted; afterwards they make the outcome fail.
            if (stopped()) continue;
            const bool ready = std::all_of(run.Needs.begin(), run.Needs.end(),
                                           [this](std::size_t need) { return runs_[need].Finished; });
            if (!ready) {
                ++waiting;
                continue;
            }
            run.Started = true;
            ++running;
            // run refers to an element of runs_, which stays in place because the vector is never
            // resized.
            tasks.emplace_back([this, &run] {
                const bool failed = runJob(run);
                const std::lock_guard guard(mu_);
                run.Failed = failed;
                run.Finished = true;
                changed_.notify_all();
            });
        }
        // Ends when nothing is running and either nothing is waiting or a stop means nothing more
        // will start.
        if (running == 0 && (waiting == 0 || stopped())) break;
        changed_.wait(lock);
    }
    // Unlocked before joining, because each finishing thread takes mu_ to set its flags.
    lock.unlock();
    tasks.clear();  // joins them
    for (const auto& run : runs_) {
        // A run that never started, because of a stop, counts as a failure too.
        if (run.Failed || !run.Started) outcome.Succeeded = false;
    }
}

PlanOutcome PlanRunner::Run() {
    PlanOutcome outcome;
    // Keyed by workflow and job ID, so the same ID in two workflows stays apart.
    std::map<std::pair<const model::Workflow*, std::string>, std::size_t> index;
    for (const auto& stage : spec_.Plan.Stages) {
        for (const auto& run : stage.Runs) {
            // One JobResults per workflow, shared by all its runs: the needs context of later
            // jobs.
            auto& results = outcome.Results[run.Workflow.get()];
            if (!results) results = std::make_shared<JobResults>();
            index[{run.Workflow.get(), run.JobID}] = runs_.size();
            runs_.push_back(Scheduled{run, {}, results});
        }
    }
    severalWorkflows_ = outcome.Results.size() > 1;
    for (auto& run : runs_) {
        if (const auto* job = run.Run.Job()) {
            for (const auto& need : job->Needs()) {
                // A need that names no run of this plan in the same workflow is not waited for.
                if (auto found = index.find({run.Run.Workflow.get(), need}); found != index.end()) {
                    run.Needs.push_back(found->second);
                }
            }
        }
        // The widest prefix plus expected name, so every job's labels can be padded to one width.
        labelWidth_ = std::max(labelWidth_, labelPrefix(run.Run).size() + expectedName(run.Run).size());
    }
    schedule(outcome);
    outcome.Errors = std::move(errors_);
    // A job that could not run fails the plan even if no run has Failed set.
    if (!outcome.Errors.empty()) outcome.Succeeded = false;
    // The first job in stage order that failed names the plan's failure.
    for (const auto& run : runs_) {
        if (run.Failed) {
            outcome.Failure = common::Errorf("job '{}' failed", planner::String(run.Run));
            break;
        }
    }
    return outcome;
}

}  // namespace

std::vector<model::MatrixCombination> selectMatrixes(std::vector<model::MatrixCombination> matrices,
                                                     const std::map<std::string, std::set<std::string>>& filter) {
    // For example, the filter {os: {linux}} keeps {os: linux, node: 18}, drops {os: mac, node:
    // 18}, and lets through keys it does not name.
    if (filter.empty()) return matrices;
    std::erase_if(matrices, [&filter](const model::MatrixCombination& combination) {
        for (const auto& [key, value] : combination) {
            auto allowed = filter.find(key);
            if (allowed != filter.end() && !allowed->second.contains(model::FormatValue(value))) return true;
        }
        return false;
    });
    return matrices;
}

PlanOutcome RunPlan(const PlanSpec& spec, JobObserver& observer, const Context& ctx) {
    auto& config = *spec.Config;
    // Written through the shared Config, so every job sees the resolved value.
    if (config.Parallel <= 0) {
        // hardware_concurrency may return 0, hence the minimum of 1.
        config.Parallel = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        core::Logger(ctx).Debugf("Detected CPUs: {}", config.Parallel);
    }
    // Made before any job runs: the jobs share it.
    if (!config.semaphore) config.semaphore = std::make_shared<JobSemaphore>(config.Parallel);
    return PlanRunner(spec, observer, ctx).Run();
}

}  // namespace quern::runner
