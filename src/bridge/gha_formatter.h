// The engine log bridge: turns the engine's log entries into the service's
// log lines ("<time> ##[error]message") and, from the entries' step fields,
// moves the job's timeline along (the record of a step that ends is
// completed, the one of the step that begins is started; pre and post
// records are inserted where they occur).
//
// One formatter serves several loggers at once (the bridge's, the engine's
// per-job logger and the process-wide default), so Format and Flush hold the
// formatter's own lock; the job logger serialises the timeline operations.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "joblog/job_logger.h"
#include "protocol/job_request_message.h"
#include "protocol/timeline_record.h"
#include "quern/model/step_result.h"
#include "quern/runner/job_logger.h"
#include "quern/runner/masks.h"
#include "quern/runner/run_context.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace skerrow::bridge {

class ghaFormatter : public common::log::Formatter {
public:
    ghaFormatter(std::shared_ptr<const protocol::AgentJobRequestMessage> rqt, joblog::JobLogger* logger,
                 common::Context ctx);
    ~ghaFormatter() override;

    std::string Format(const common::log::Entry& entry) override;
    // Completes the current record (with the held result, else "Failed" when
    // it has none yet) and every later record "Skipped".
    void Flush();
    // Interpolates the record's name once the run context is known.
    void EvaluateStep(const common::Context& ctx, protocol::TimelineRecord* record);

    // The run context, once translation is done: record names are
    // interpolated with its evaluator, and bodies taken from workflow
    // commands are masked with its secrets and masks.
    void SetRunContext(quern::runner::RunContext* rc);
    // The context interpolation runs under.
    void SetContext(common::Context ctx);

private:
    void flushLocked();
    void evaluateStep(const common::Context& ctx, protocol::TimelineRecord* record);
    void switchStep(const std::string& key, const std::string& stage, const std::string& stepName);
    // The message with the mask hints' patterns and the secret variables
    // replaced by "***".
    std::string maskHints(std::string text) const;

    std::shared_ptr<const protocol::AgentJobRequestMessage> rqt_;
    joblog::JobLogger* logger_;
    std::mutex mu_;
    quern::runner::RunContext* rc_ = nullptr;
    std::shared_ptr<quern::runner::valueMasker> masker_;
    common::Context ctx_;
    bool main_ = false;
    std::optional<quern::model::StepStatus> result_;
    std::vector<std::unique_ptr<re2::RE2>> hintPatterns_;
};

// Completes the record from a step result: "Succeeded", "Skipped", else
// "Failed".
void flushInternal(protocol::TimelineRecord& record, quern::model::StepStatus result);

// Hands the engine loggers that write through the bridge logger's output,
// level and formatter.
class JobLoggerFactory : public quern::runner::JobLoggerFactory {
public:
    explicit JobLoggerFactory(std::shared_ptr<common::log::Logger> logger) : Logger(std::move(logger)) {}
    std::shared_ptr<common::log::Logger> WithJobLogger() override;

    std::shared_ptr<common::log::Logger> Logger;
};

}  // namespace skerrow::bridge
