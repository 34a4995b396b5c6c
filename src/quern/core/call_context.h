// The values an executor finds in its call context: the engine's logger,
// the job error holder and the job cancellation context.
#pragma once

#include <optional>
#include <utility>

#include "common/context.h"
#include "common/error.h"
#include "common/log.h"

namespace quern::core {

// The logger attached to ctx, or one on the process-wide default logger.
common::log::Entry Logger(const common::Context& ctx);
common::Context WithLogger(const common::Context& ctx, common::log::Entry logger);

// A child of ctx with a fresh, empty job error holder ("job.error"). Job
// launchers attach one before a job's executor runs; a composite action
// attaches its own for its inner steps.
common::Context WithJobErrorContainer(const common::Context& ctx);
// The error stored as the job's error, or nothing (also without a holder).
std::optional<common::Error> JobError(const common::Context& ctx);
// Stores err as the job's error. Without a holder in ctx it is dropped: every
// job launcher attaches one first.
void SetJobError(const common::Context& ctx, common::Error err);

// The dry-run flag: the engine plans and logs without running steps.
common::Context WithDryrun(const common::Context& ctx, bool dryrun);
bool Dryrun(const common::Context& ctx);

// The job cancellation context ("job.cancel"): when it ends, the running job
// is asked to stop.
common::Context WithJobCancelContext(const common::Context& ctx, common::Context jobCancel);
std::optional<common::Context> JobCancelContext(const common::Context& ctx);

// A child of ctx that also ends when the job cancellation context does, and
// its cancel function, which the caller calls when done. Without a job
// cancellation context: ctx itself and a cancel function that does nothing.
std::pair<common::Context, common::CancelFunc> EarlyCancelContext(const common::Context& ctx);

}  // namespace quern::core
