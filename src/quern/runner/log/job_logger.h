// The engine's logger for a job and for the scopes inside it (step,
// composite action, composite step): its formatter, the masking of secrets,
// and the fields that say which job, step and stage an entry belongs to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/log.h"
#include "quern/model/matrix_value.h"
#include "quern/runner/job/config.h"
#include "quern/runner/log/masks.h"

namespace quern::runner {

// Gives the logger a job writes to, in place of the engine's console logger
// (the runner's bridge supplies one).
class JobLoggerFactory {
public:
    virtual ~JobLoggerFactory() = default;
    virtual std::shared_ptr<common::log::Logger> WithJobLogger() = 0;
};

common::Context WithJobLoggerFactory(const common::Context& ctx, std::shared_ptr<JobLoggerFactory> factory);

// A context whose logger is the job's: the factory's logger, or a console
// logger on standard output ("[job] message", coloured on a terminal, JSON
// with config.JSONLogger); its entries carry "job", "jobID", "dryrun" and
// "matrix", and their messages are masked (config.Secrets and masks).
common::Context WithJobLogger(const common::Context& ctx, const std::string& jobID, const std::string& jobName,
                              const Config& config, MaskListPtr masks, const model::MatrixCombination& matrix);

// The masker of the job's logger (WithJobLogger) in ctx, or null.
std::shared_ptr<const ValueMasker> JobMasker(const common::Context& ctx);

// A context for a composite action whose inner steps add masks to masks.
common::Context WithCompositeLogger(const common::Context& ctx, MaskListPtr masks);

// A context for one step inside a composite action: "stepID" gains stepID.
common::Context WithCompositeStepLogger(const common::Context& ctx, const std::string& stepID);

// A context for one stage ("Pre", "Main" or "Post") of a step.
common::Context withStepLogger(const common::Context& ctx, const std::string& stepID, const std::string& stepName,
                               std::string_view stage);

}  // namespace quern::runner
