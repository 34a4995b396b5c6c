/*
 * Reports a job that an earlier run left unfinished to the service as failed, on a background task
 * that retries while the listener runs. A lock-guarded set of job IDs lets only one report per job
 * run at a time. The task removes its ID however it ends. Only after the service accepts the
 * report does it drop the saved job-run record.
 */
#include <chrono>

#include "common/scope_exit.h"
#include "listener/listener_run.h"
#include "protocol/timeline_calls.h"

namespace skerrow::listener {

namespace {

constexpr int kRetries = 10;

// Deletes "jobrun.json" when it still holds the job (a later job run may
// have written its own record since).
void forget(ListenerRun& run, const JobRun& job) {
    // Both IDs must match, so a record for the same job under a different request is kept.
    JobRun stored;
    if (!run.Environment.ReadJSON(kJobRunFile, stored)) return;
    if (stored.JobID == job.JobID && stored.RequestID == job.RequestID) (void)run.Environment.Remove(kJobRunFile);
}

}  // namespace

void ReportUnfinishedJob(ListenerRun& run, JobRun job, const protocol::VssConnection& connection) {
    {
        std::lock_guard lock(run.UnfinishedLock);
        // A second call for a job whose report task is still running returns here. The ID is
        // erased when that task ends, so a later call can report the job again.
        if (!run.UnfinishedReports.insert(job.JobID).second) return;
    }
    // The job is moved and the connection copied into the task, so the task does not depend on the
    // caller's objects after this returns.
    run.Tasks.Go([&run, job = std::move(job), connection = connection]() mutable {
        common::ScopeExit done([&run, &job] {
            std::lock_guard lock(run.UnfinishedLock);
            run.UnfinishedReports.erase(job.JobID);
        });
        protocol::JobEvent event;
        event.JobID = job.JobID;
        event.RequestID = job.RequestID;
        event.Result = protocol::kResultFailed;
        auto plan = job.Plan.value_or(protocol::TaskOrchestrationPlanReference{});
        auto status = protocol::FinishJob(connection, event, plan);
        if (!status) {
            run.Environment.Printf("Failed to finish previous stuck job with Status Failed: {}\n", status.error());
            const auto wait = run.Listener.FinishRetryWait;
            // Ten retries after the first failure, so at most eleven FinishJob calls, and the loop
            // stops as soon as one succeeds.
            for (int attempt = 1; attempt <= kRetries && !status; ++attempt) {
                run.Environment.Printf("Retry finishing the job in {} seconds attempt {} of {}\n",
                                       std::chrono::duration_cast<std::chrono::seconds>(wait).count(), attempt,
                                       kRetries);
                // Stopping the listener stops the retries.
                if (!run.JobContext.WaitFor(wait)) return;
                status = protocol::FinishJob(connection, event, plan);
            }
            if (!status) return;
        }
        forget(run, job);
        run.Environment.Printf("Finished previous stuck job with Status Failed\n");
    });
}

}  // namespace skerrow::listener
