/*
 * Builds executors by composing closures: each combinator captures a copy of *this and its
 * argument in a new lambda, so nothing runs until the result is called with a context. Then,
 * ThenError and OnError check ctx.Done() only after the first step succeeds, and turn cancellation
 * into ctx.Err() as a failure. Finally and the parallel executor run their steps through
 * runCaught, so an exception thrown there becomes a failure status. Parallel workers take their
 * steps from a shared atomic position and record only the first failure, under a mutex.
 */
#include "quern/core/executor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "quern/core/call_context.h"

namespace quern::core {

using common::Context;
using common::Error;
using common::Fail;
using common::Status;

namespace {

// Runs exec, turning an exception it throws into an error, so that no
// exception leaves a stage that must be followed by another.
Status runCaught(const Executor& exec, const Context& ctx) {
    // Only exec is guarded here; a throw from code that runs outside this call still propagates.
    try {
        return exec(ctx);
    } catch (const std::exception& e) {
        return Fail(Error(e.what()));
    } catch (...) {
        return Fail("unknown exception");
    }
}

}  // namespace

Conditional Conditional::Not() const {
    // The copy of *this decouples the negation from the lifetime of the original Conditional.
    return [cond = *this](const Context& ctx) { return !cond(ctx); };
}

Executor::Executor() : func_([](const Context&) { return Status{}; }) {}

Executor Executor::Then(Executor next) const {
    return [self = *this, next = std::move(next)](const Context& ctx) -> Status {
        // A failure is returned unchanged and next never runs.
        if (auto status = self(ctx); !status) return status;
        if (ctx.Done()) return Fail(ctx.Err());
        return next(ctx);
    };
}

Executor Executor::ThenError(ErrorHandler handler) const {
    return [self = *this, handler = std::move(handler)](const Context& ctx) -> Status {
        auto status = self(ctx);
        // The handler sees a failure even when ctx is already done; only a success is first
        // checked for cancellation.
        if (!status) return handler(ctx, status);
        if (ctx.Done()) return Fail(ctx.Err());
        return handler(ctx, status);
    };
}

Executor Executor::OnError(Executor handler) const {
    return [self = *this, handler = std::move(handler)](const Context& ctx) -> Status {
        auto status = self(ctx);
        if (!status) {
            auto handled = handler(ctx);
            // The handler cannot turn a failure into success: a handler success returns the
            // original failure, and a handler failure is joined after it.
            if (!handled) return Fail(Error::Join({status.error(), handled.error()}));
            return status;
        }
        if (ctx.Done()) return Fail(ctx.Err());
        return {};
    };
}

Executor Executor::If(Conditional cond) const {
    return [self = *this, cond = std::move(cond)](const Context& ctx) -> Status {
        // cond is evaluated on every run, not when the executor is built; false gives success
        // without running this.
        if (!cond(ctx)) return {};
        return self(ctx);
    };
}

Executor Executor::IfNot(Conditional cond) const { return If(cond.Not()); }

Executor Executor::IfBool(bool run) const {
    // run is fixed when the executor is built.
    return If([run](const Context&) { return run; });
}

Executor Executor::Finally(Executor final) const {
    return [self = *this, final = std::move(final)](const Context& ctx) -> Status {
        // final runs after this whatever happened, but final itself is called directly, so an
        // exception from final is not caught here.
        auto status = runCaught(self, ctx);
        auto finalStatus = final(ctx);
        if (!finalStatus) {
            // For example, final failing with "disk full" after this succeeded gives "error
            // occurred running finally: disk full (original error: <nil>)".
            return Fail(common::Errorf("error occurred running finally: {} (original error: {})",
                                       finalStatus.error().Message(),
                                       status ? std::string("<nil>") : status.error().Message()));
        }
        // When final succeeds, the result of this stands, failure included.
        return status;
    };
}

Executor NewPipelineExecutor(std::vector<Executor> executors) {
    if (executors.empty()) return Executor();
    auto pipeline = executors.front();
    // Left fold: {a, b, c} becomes a.Then(b).Then(c), so a failure or cancellation after a skips
    // both b and c.
    for (std::size_t i = 1; i < executors.size(); ++i) pipeline = pipeline.Then(std::move(executors[i]));
    return pipeline;
}

Executor NewParallelExecutor(int parallel, std::vector<Executor> executors) {
    return [parallel, executors = std::move(executors)](const Context& ctx) -> Status {
        int workers = parallel;
        if (workers <= 0) {
            Logger(ctx).Debugf("Parallel tasks ({}) below minimum, setting to 1", workers);
            workers = 1;
        }
        // The executors are taken in order from a shared position; a worker
        // that finds none left ends. Workers beyond the number of executors
        // would find none at once, so they are not started.
        std::atomic<std::size_t> next = 0;
        std::mutex mutex;
        std::optional<Error> firstFailure;
        auto work = [&] {
            // Each fetch-add hands out one index to exactly one worker; a worker ends at the first
            // index at or past the end, with no synchronisation needed on executors, which is only
            // read.
            for (auto i = next++; i < executors.size(); i = next++) {
                auto status = runCaught(executors[i], ctx);
                if (status) continue;
                std::lock_guard lock(mutex);
                // Only the first failure to take the lock is kept; later failures are dropped, and
                // the other executors keep running.
                if (!firstFailure) firstFailure = status.error();
            }
        };
        {
            // jthreads join when this block ends, so every worker has finished before firstFailure
            // is read and before the locals captured by reference in work go away.
            std::vector<std::jthread> threads;
            // For example, parallel 4 with 2 executors starts 2 threads; no executors starts none
            // and the result is success unless ctx is done.
            auto count = std::min<std::size_t>(static_cast<std::size_t>(workers), executors.size());
            for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work);
        }
        // Cancellation takes precedence over any recorded failure.
        if (ctx.Done()) return Fail(ctx.Err());
        if (firstFailure) return Fail(*firstFailure);
        return {};
    };
}

Executor NewErrorExecutor(Error err) {
    // err is copied into each failure, so the executor can run any number of times.
    return [err = std::move(err)](const Context&) -> Status { return Fail(err); };
}

Executor NewFieldExecutor(std::string name, common::log::FieldValue value, Executor exec) {
    return [name = std::move(name), value = std::move(value), exec = std::move(exec)](const Context& ctx) {
        // Only exec sees the extended logger; the caller's ctx is left as it was.
        return exec(WithLogger(ctx, Logger(ctx).WithField(name, value)));
    };
}

Executor NewLogExecutor(common::log::Level level, std::string text) {
    return [level, text = std::move(text)](const Context& ctx) -> Status {
        Logger(ctx).Log(level, text);
        return {};
    };
}

}  // namespace quern::core
