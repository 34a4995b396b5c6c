#include <chrono>

#include "listener/listener_run.h"
#include "protocol/timeline_calls.h"

namespace skerrow::listener {

namespace {

constexpr int kRetries = 10;
constexpr auto kRetryWait = std::chrono::seconds(10);

}  // namespace

void ReportUnfinishedJob(ListenerRun& run, JobRun job, const protocol::VssConnection& connection) {
    run.Tasks.Go([&run, job = std::move(job), connection = connection]() mutable {
        protocol::JobEvent event;
        event.JobID = job.JobID;
        event.RequestID = job.RequestID;
        event.Result = protocol::kResultFailed;
        auto plan = job.Plan.value_or(protocol::TaskOrchestrationPlanReference{});
        auto status = protocol::FinishJob(connection, event, plan);
        if (!status) {
            run.Environment.Printf("Failed to finish previous stuck job with Status Failed: {}\n", status.error());
            for (int attempt = 1; attempt <= kRetries && !status; ++attempt) {
                run.Environment.Printf("Retry finishing the job in {} seconds attempt {} of {}\n", kRetryWait.count(),
                                       attempt, kRetries);
                // Stopping the listener stops the retries.
                if (!run.JobContext.WaitFor(kRetryWait)) return;
                status = protocol::FinishJob(connection, event, plan);
            }
            if (!status) return;
        }
        run.Environment.Printf("Finished previous stuck job with Status Failed\n");
    });
}

}  // namespace skerrow::listener
