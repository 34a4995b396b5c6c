// The engine log bridge's formatter: turns the engine's log entries into the
// service's log lines ("<time> ##[error]message"), the bodies of workflow
// commands shown as the service shows them, and everything masked with the
// job's secrets, its add-mask values and the message's mask hints.
//
// One formatter serves several loggers at once (the bridge's, the engine's
// per-job logger and the process-wide default); it only formats, so it never
// logs and never moves the timeline (see timeline_observer.h).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "protocol/job_request_message.h"
#include "quern/runner/log/job_logger.h"
#include "quern/runner/log/masks.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace skerrow::bridge {

class GhaFormatter : public common::log::Formatter {
public:
    explicit GhaFormatter(std::shared_ptr<const protocol::AgentJobRequestMessage> rqt);
    ~GhaFormatter() override;

    std::string Format(const common::log::Entry& entry) override;

    // The engine's secrets and the list its add-mask command grows: bodies
    // taken from workflow commands are masked with them too.
    void SetMasks(const std::map<std::string, std::string>& secrets, quern::runner::MaskListPtr masks);

private:
    // The message with the mask hints' patterns and the secret variables
    // replaced by "***".
    std::string maskHints(std::string text) const;

    std::shared_ptr<const protocol::AgentJobRequestMessage> rqt_;
    std::vector<std::unique_ptr<re2::RE2>> hintPatterns_;
    std::mutex mu_;
    std::shared_ptr<const quern::runner::ValueMasker> masker_;  // guarded by mu_
};

// Hands the engine loggers that write through the bridge logger's output,
// level and formatter.
class JobLoggerFactory : public quern::runner::JobLoggerFactory {
public:
    explicit JobLoggerFactory(std::shared_ptr<common::log::Logger> logger) : Logger(std::move(logger)) {}
    std::shared_ptr<common::log::Logger> WithJobLogger() override;

    std::shared_ptr<common::log::Logger> Logger;
};

}  // namespace skerrow::bridge
