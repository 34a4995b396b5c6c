/*
 * Builds and ends the worker-side state of one job. Init looks up the job's system connection and
 * creates the job logger with its live feed, an optional results connection and the job's own
 * timeline record. FinishJob reports the job's end through sendCompletion, which posts completejob
 * for run-service jobs and sends a job event otherwise; it retries and records the outcome in
 * completion_. FailInitJob closes out the timeline as failed and then calls FinishJob. The
 * logger-using steps run only when Init built a logger.
 */
#include "listener/worker_context.h"

#include <chrono>

#include "common/strings.h"
#include "common/url.h"
#include "joblog/buffered_live_logger.h"
#include "joblog/websocket_live_logger_with_fallback.h"
#include "listener/run_service_records.h"
#include "protocol/job_connection.h"
#include "protocol/task_agent_message.h"
#include "protocol/timeline_calls.h"
#include "protocol/timeline_record.h"
#include "protocol/wire.h"

namespace skerrow::listener {

namespace {

constexpr std::string_view kSystemConnection = "SystemVssConnection";
constexpr std::string_view kResultsEndpoint = "system.github.results_endpoint";
constexpr int kFinishRetries = 10;

// Run-service jobs are recognised by message type alone, compared case-insensitively, and report
// through completejob instead of a job event.
bool isRunServiceJob(const protocol::AgentJobRequestMessage& message) {
    return common::EqualFold(message.MessageType, protocol::kRunnerJobRequest);
}

}  // namespace

DefaultWorkerContext::DefaultWorkerContext(std::shared_ptr<const protocol::AgentJobRequestMessage> message,
                                           common::Context jobExecution, Console console)
    : RunnerMessage(std::move(message)),
      JobExecutionContext(std::move(jobExecution)),
      RunnerLogger(std::move(console)) {}

void DefaultWorkerContext::Init() {
    if (!RunnerMessage) return;
    const auto& message = *RunnerMessage;
    auto system = protocol::GetConnection(message, kSystemConnection);
    if (!system) {
        RunnerLogger("Failed to find the SystemVssConnection Endpoint, try to finish job as failed\n");
        FinishJob(protocol::kResultFailed, {});
        return;
    }
    auto connection = std::make_shared<protocol::VssConnection>(std::move(system->Connection));
    // Only the HTTP client and trace flag come from an earlier connection; the endpoint and
    // credentials come from the message's system connection.
    if (VssConnection) {
        connection->Client = VssConnection->Client;
        connection->Trace = VssConnection->Trace;
    }
    VssConnection = connection;

    auto results = message.Variables.find(std::string(kResultsEndpoint));
    JobLogger = std::make_shared<joblog::JobLogger>(RunnerMessage, connection);
    std::string feedURL;
    if (auto found = system->Data.find("FeedStreamUrl"); found != system->Data.end()) feedURL = found->second;
    bool force = false;
    // The results connection is a copy of the job connection aimed at the results endpoint. Only a
    // run-service job also marks the logger as results and passes force=true to the live feed.
    if (results != message.Variables.end()) {
        auto resultsConnection = std::make_shared<protocol::VssConnection>(*connection);
        resultsConnection->TenantURL = results->second.Value;
        JobLogger->ResultsConnection = resultsConnection;
        if (isRunServiceJob(message)) {
            JobLogger->IsResults = true;
            force = true;
        }
    }
    auto feed = std::make_shared<joblog::WebsocketLiveloggerWithFallback>(RunnerMessage, connection, feedURL, force);
    JobLogger->Logger = std::make_shared<joblog::BufferedLiveLogger>(feed);

    // The job record is the first record appended; its ID becomes the job ID and its order 0.
    // sendCompletion and FailInitJob rely on it sitting at the front.
    auto record = protocol::CreateTimelineEntry("", message.JobName, message.JobDisplayName);
    auto* job = JobLogger->Append(std::move(record));
    job->ID = message.JobID;
    job->Type = "Job";
    job->Order = 0;
    job->Start();
}

common::Status DefaultWorkerContext::sendCompletion(std::string_view result, const JobOutputs& outputs) {
    const auto& message = *RunnerMessage;
    if (isRunServiceJob(message)) {
        CompleteJobRequest body;
        // A run-service job may come without a plan, and the plan ID is then sent empty.
        body.PlanID = message.Plan ? message.Plan->PlanID : "";
        body.JobID = message.JobID;
        body.Conclusion = common::ToLower(result);
        body.Outputs = outputs;
        body.BillingOwnerID = message.BillingOwnerID;
        if (JobLogger && !JobLogger->TimelineRecords.Value.empty()) {
            // The annotations of the job record and of every step's record.
            const auto& records = JobLogger->TimelineRecords.Value;
            for (const auto& record : records) {
                for (const auto& issue : record.Issues) body.Annotations.push_back(joblog::IssueToAnnotation(issue));
            }
            // Starting at 1 skips the job record at the front, so step results hold only the
            // records appended after it.
            for (std::size_t i = 1; i < records.size(); ++i) {
                body.StepResults.push_back(joblog::TimeLineRecordToStepResult(records[i]));
            }
        }
        auto url = common::url::URL::Parse(VssConnection->TenantURL);
        if (!url) return common::Fail(url.error());
        url->JoinPath("completejob");
        return VssConnection->RequestWithContext2(common::Context::Background(), "POST", url->String(), "",
                                                  protocol::JSONBody(body), protocol::ResponseTarget{});
    }
    protocol::JobEvent event;
    event.JobID = message.JobID;
    event.RequestID = message.RequestID;
    event.Result = std::string(result);
    event.Outputs = outputs;
    // FinishJob has already returned for a non-run-service job without a plan, so the plan is
    // present here.
    return protocol::FinishJob(*VssConnection, event, *message.Plan);
}

void DefaultWorkerContext::FinishJob(std::string_view result, const JobOutputs& outputs) {
    if (!RunnerMessage) return;
    const auto& message = *RunnerMessage;
    // Set to Refused before anything is sent, so every early return below leaves Refused. Only a
    // successful send turns it into Accepted.
    completion_ = Completion::Refused;
    if (!isRunServiceJob(message) && !message.Plan) {
        RunnerLogger(fmt::format("Invalid Job {}\n", message.JobID));
        return;
    }
    // A context whose Init never set a connection gets an empty one, so sendCompletion always has
    // a connection to dereference.
    if (!VssConnection) VssConnection = std::make_shared<protocol::VssConnection>();
    auto status = sendCompletion(result, outputs);
    // attempt counts failures. After the eleventh failed send (the first plus ten retries),
    // attempt is 11 > kFinishRetries and the call gives up, leaving Refused.
    for (int attempt = 1; !status; ++attempt) {
        RunnerLogger(fmt::format("Failed to finish Job '{}' with Status {}: {}\n", message.JobDisplayName, result,
                                 status.error()));
        if (attempt > kFinishRetries) return;
        RunnerLogger(fmt::format("Retry finishing '{}' in {} seconds attempt {} of {}\n", message.JobDisplayName,
                                 std::chrono::duration_cast<std::chrono::seconds>(FinishRetryWait).count(), attempt,
                                 kFinishRetries));
        // The wait runs on the background context, not the job's, so cancelling the job does not
        // end the retries.
        if (!common::Context::Background().WaitFor(FinishRetryWait)) return;
        status = sendCompletion(result, outputs);
    }
    completion_ = Completion::Accepted;
    RunnerLogger(fmt::format("Finished Job '{}' with Status {}\n", message.JobDisplayName, result));
}

void DefaultWorkerContext::FailInitJob(std::string_view name, std::string_view text) {
    if (!RunnerMessage) return;
    if (JobLogger) {
        auto& logger = *JobLogger;
        // The record that was running when the failure struck is failed before the fatal record is
        // added.
        if (auto* current = logger.Current()) current->Complete(protocol::kResultFailed);
        auto* fatal = logger.Append(protocol::CreateTimelineEntry(RunnerMessage->JobID, "__fatal", name));
        fatal->Start();
        auto fatalID = fatal->ID;
        // Walks from the current record towards the fatal one, marking each record it lands on as
        // skipped. The fatal record itself is left for the failure below.
        for (auto* current = logger.Current(); current != nullptr && current->ID != fatalID;
             current = logger.Current()) {
            logger.MoveNextExt(true);
            if (auto* next = logger.Current(); next != nullptr && next->ID != fatalID) {
                next->Complete(protocol::kResultSkipped);
            }
        }
        logger.Log(text);
        if (auto* current = logger.Current()) current->Complete(protocol::kResultFailed);
        // After the fatal record is failed, the live logger is closed, the logger moves past the
        // fatal record, and the job record at the front is failed last, before Finish.
        if (logger.Logger) (void)logger.Logger->Close();
        logger.MoveNextExt(true);
        if (!logger.TimelineRecords.Value.empty())
            logger.TimelineRecords.Value.front().Complete(protocol::kResultFailed);
        logger.Finish();
    }
    // Runs even when Init built no logger, so the job is still reported failed to the service.
    FinishJob(protocol::kResultFailed, {});
}

}  // namespace skerrow::listener
