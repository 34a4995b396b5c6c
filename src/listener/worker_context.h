// What a job's worker is handed: the job message, the job logger, the job's
// cancellation context, and the two ways to end the job at the service.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "joblog/job_logger.h"
#include "protocol/job_request_message.h"
#include "protocol/vss_connection.h"

namespace skerrow::listener {

using JobOutputs = std::map<std::string, protocol::VariableValue>;

// What became of a job's completion: not sent yet, accepted by the service,
// or refused through every retry (or impossible: a job without a plan).
enum class Completion { NotSent, Accepted, Refused };

class WorkerContext {
public:
    virtual ~WorkerContext() = default;

    // Turns a failure before or outside the engine into a failed timeline
    // (a "__fatal" record named name, logging message) and a failed job.
    virtual void FailInitJob(std::string_view name, std::string_view message) = 0;
    // Reports the job's end ("Succeeded", "Failed" or "Canceled") with its
    // outputs, retrying.
    virtual void FinishJob(std::string_view result, const JobOutputs& outputs) = 0;
    // What became of the last FinishJob (or FailInitJob) call.
    virtual Completion JobCompletion() const = 0;
    virtual const common::Context& JobExecCtx() const = 0;
    virtual joblog::JobLogger* Logger() = 0;
    virtual const protocol::AgentJobRequestMessage* Message() const = 0;
};

class DefaultWorkerContext : public WorkerContext {
public:
    // The runner's console (with the job prefix when the listener runs the job).
    using Console = std::function<void(std::string_view text)>;

    DefaultWorkerContext(std::shared_ptr<const protocol::AgentJobRequestMessage> message, common::Context jobExecution,
                         Console console);

    std::shared_ptr<const protocol::AgentJobRequestMessage> RunnerMessage;
    std::shared_ptr<joblog::JobLogger> JobLogger;
    common::Context JobExecutionContext;
    // The job's service connection; when given before Init, its HTTP client
    // and trace flag carry over to the job's connection.
    std::shared_ptr<protocol::VssConnection> VssConnection;
    Console RunnerLogger;
    // How long FinishJob waits before each of its retries.
    std::chrono::milliseconds FinishRetryWait = std::chrono::seconds(10);

    // Connects the job to its service endpoints and builds the job logger
    // with its live feed and the job record. Without the system connection
    // the job is reported failed at once (and Logger() stays empty).
    void Init();

    void FailInitJob(std::string_view name, std::string_view message) override;
    void FinishJob(std::string_view result, const JobOutputs& outputs) override;
    Completion JobCompletion() const override { return completion_; }
    const common::Context& JobExecCtx() const override { return JobExecutionContext; }
    joblog::JobLogger* Logger() override { return JobLogger.get(); }
    const protocol::AgentJobRequestMessage* Message() const override { return RunnerMessage.get(); }

private:
    // One attempt at reporting the job's end.
    common::Status sendCompletion(std::string_view result, const JobOutputs& outputs);

    Completion completion_ = Completion::NotSent;
};

}  // namespace skerrow::listener
