// A worker context that records how a job ended, over a job logger without
// a service connection: for running jobs through the bridge in tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "joblog/job_logger.h"
#include "listener/worker_context.h"
#include "protocol/timeline_record.h"

namespace skerrow::bridge {

// Stands in for the listener's worker. The end of a job is stored in public fields (failure,
// result, outputs) for tests to read, and the timeline starts as a job record plus a current
// set-up record.
class RecordingWorker : public listener::WorkerContext {
public:
    RecordingWorker(std::shared_ptr<const protocol::AgentJobRequestMessage> message, common::Context job)
        : message_(std::move(message)), job_(std::move(job)) {
        logger_ = std::make_shared<joblog::JobLogger>(message_, nullptr);
        // The job record has order 0 and the job's ID, which the set-up record takes as its
        // parent. MoveNextExt(true) then makes set-up the current record.
        auto record = protocol::CreateTimelineEntry("", message_->JobName, message_->JobDisplayName);
        record.ID = message_->JobID;
        record.Type = "Job";
        record.Order = 0;
        logger_->Append(record)->Start();
        logger_->Append(protocol::CreateTimelineEntry(message_->JobID, "__setup", "Set up Job"))->Start();
        logger_->MoveNextExt(true);
    }

    void FailInitJob(std::string_view name, std::string_view message) override {
        failure = std::string(name) + ": " + std::string(message);
    }
    void FinishJob(std::string_view r, const listener::JobOutputs& o) override {
        result = std::string(r);
        outputs = o;
    }
    // Returns NotSent until FinishJob stores a non-empty result, and Accepted after that.
    listener::Completion JobCompletion() const override {
        return result.empty() ? listener::Completion::NotSent : listener::Completion::Accepted;
    }
    const common::Context& JobExecCtx() const override { return job_; }
    joblog::JobLogger* Logger() override { return logger_.get(); }
    const protocol::AgentJobRequestMessage* Message() const override { return message_.get(); }

    // "refName:name:result:order" of every record after the job record.
    std::vector<std::string> Records() const {
        std::vector<std::string> out;
        const auto& records = logger_->TimelineRecords.Value;
        // Index 0 is the job record and is skipped. A record without a result shows "-".
        for (std::size_t i = 1; i < records.size(); ++i) {
            out.push_back(records[i].RefName + ":" + records[i].Name + ":" + records[i].Result.value_or("-") + ":" +
                          std::to_string(records[i].Order));
        }
        return out;
    }

    // Each field stays empty until its callback runs. Tests read an empty failure together with a
    // set result as a job that ran.
    std::string failure;
    std::string result;
    listener::JobOutputs outputs;

private:
    std::shared_ptr<const protocol::AgentJobRequestMessage> message_;
    common::Context job_;
    std::shared_ptr<joblog::JobLogger> logger_;
};

}  // namespace skerrow::bridge
