/*
 * Attaches per-call values to a Context through typed keys and reads them back: the logger, a job
 * error holder, the dry-run flag, the job cancellation context and an early-cancel link. Each
 * With* function returns a derived context and leaves the one passed in unchanged. Readers fall
 * back to a default logger, nothing or false when the key is absent. The error holder is stored
 * through a shared pointer, so every context derived after WithJobErrorContainer reads and writes
 * the same map under its mutex. EarlyCancelContext only links anything when WithJobCancelContext
 * was applied earlier in the chain.
 */
#include "quern/core/call_context.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quern::core {

using common::Context;

namespace {

// The holder is shared by every context derived from the one it was
// attached to; steps of a job may write it from several threads.
struct JobErrorHolder {
    // Guards errors; JobError and SetJobError hold it for the whole lookup or write.
    mutable std::mutex mutex;
    // The shown code uses a single key, "error", so the map holds at most one entry and the last
    // SetJobError wins.
    std::map<std::string, common::Error> errors;
};

const common::ContextKey<common::log::Entry> kLoggerKey{"logger"};
// The value is a shared pointer, so every context derived from the one holding it reaches the same
// holder rather than a copy of the map.
const common::ContextKey<std::shared_ptr<JobErrorHolder>> kJobErrorKey{"job.error"};
const common::ContextKey<Context> kJobCancelKey{"job.cancel"};
const common::ContextKey<bool> kDryrunKey{"dryrun"};
// Keeps an early cancel context linked to the job cancellation context for
// as long as the early context (or one derived from it) exists.
const common::ContextKey<std::shared_ptr<common::DoneRegistration>> kEarlyCancelLinkKey{"job.cancel.link"};

}  // namespace

common::log::Entry Logger(const Context& ctx) {
    if (const auto* logger = ctx.Value(kLoggerKey)) return *logger;
    // Without a logger in ctx, each call makes a new entry on the process-wide default logger,
    // with none of the fields added through WithLogger.
    return common::log::Entry(common::log::Default().shared_from_this());
}

Context WithLogger(const Context& ctx, common::log::Entry logger) {
    return Context::WithValue(ctx, kLoggerKey, std::move(logger));
}

Context WithJobErrorContainer(const Context& ctx) {
    // A new holder hides any outer one from contexts derived from the result, so errors set inside
    // never reach the outer holder.
    return Context::WithValue(ctx, kJobErrorKey, std::make_shared<JobErrorHolder>());
}

std::optional<common::Error> JobError(const Context& ctx) {
    const auto* holder = ctx.Value(kJobErrorKey);
    if (holder == nullptr) return std::nullopt;
    // The error is copied into the result while the lock is still held, so a concurrent
    // SetJobError cannot change it mid-copy.
    std::lock_guard lock((*holder)->mutex);
    auto found = (*holder)->errors.find("error");
    if (found == (*holder)->errors.end()) return std::nullopt;
    return found->second;
}

void SetJobError(const Context& ctx, common::Error err) {
    const auto* holder = ctx.Value(kJobErrorKey);
    if (holder == nullptr) return;
    std::lock_guard lock((*holder)->mutex);
    (*holder)->errors.insert_or_assign("error", std::move(err));
}

Context WithDryrun(const Context& ctx, bool dryrun) { return Context::WithValue(ctx, kDryrunKey, dryrun); }

bool Dryrun(const Context& ctx) {
    const auto* dryrun = ctx.Value(kDryrunKey);
    return dryrun != nullptr && *dryrun;
}

Context WithJobCancelContext(const Context& ctx, Context jobCancel) {
    return Context::WithValue(ctx, kJobCancelKey, std::move(jobCancel));
}

std::optional<Context> JobCancelContext(const Context& ctx) {
    if (const auto* jobCancel = ctx.Value(kJobCancelKey)) return *jobCancel;
    return std::nullopt;
}

std::pair<Context, common::CancelFunc> EarlyCancelContext(const Context& ctx) {
    auto jobCancel = JobCancelContext(ctx);
    // The no-op cancel lets callers call the returned function unconditionally.
    if (!jobCancel) return {ctx, [] {}};
    auto [child, cancel] = Context::WithCancel(ctx);
    // OnDone(cancel) makes the end of the job cancellation context cancel the child as well; the
    // registration is kept on the child, so it lives exactly as long as the child context or
    // something derived from it.
    auto link = std::make_shared<common::DoneRegistration>(jobCancel->OnDone(cancel));
    return {Context::WithValue(child, kEarlyCancelLinkKey, std::move(link)), cancel};
}

}  // namespace quern::core
