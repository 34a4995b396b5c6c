// The engine log bridge's formatter: turns the engine's log entries into the
// service's log lines ("<time> ##[error]message"), the bodies of workflow
// commands shown as the service shows them, and everything masked by the
// job's masker.
//
// One formatter serves several loggers at once (the bridge's, the engine's
// per-job logger and the process-wide default); it only formats, so it never
// logs and never moves the timeline (see timeline_observer.h).
#pragma once

#include <memory>
#include <string>

#include "bridge/job_masker.h"
#include "common/log.h"
#include "quern/runner/log/job_logger.h"

namespace skerrow::bridge {

class GhaFormatter : public common::log::Formatter {
public:
    explicit GhaFormatter(std::shared_ptr<const JobMasker> masker) : masker_(std::move(masker)) {}

    std::string Format(const common::log::Entry& entry) override;

private:
    const std::shared_ptr<const JobMasker> masker_;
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
