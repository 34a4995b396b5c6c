// Executors: the units of work the engine is built from, and the
// combinators that glue them into a job.
//
//     auto job = NewPipelineExecutor({setUp, NewParallelExecutor(2, {a, b}), tearDown})
//                    .If(shouldRun)
//                    .Finally(cleanUp);
//     auto status = job(ctx);
//
// An executor is a value: building one runs nothing, and each run does the
// work anew. Its result is a Status; cancellation shows as the context's own
// error at the next Then, ThenError or OnError boundary.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "common/context.h"
#include "common/error.h"
#include "common/log.h"

namespace quern::core {

class Conditional {
public:
    using Func = std::function<bool(const common::Context&)>;

    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Conditional> &&
                 std::is_invocable_r_v<bool, F, const common::Context&>)
    Conditional(F func) : func_(std::move(func)) {}

    bool operator()(const common::Context& ctx) const { return func_(ctx); }
    // The negation.
    Conditional Not() const;

private:
    Func func_;
};

class Executor {
public:
    using Func = std::function<common::Status(const common::Context&)>;
    // Gets the result of the executor it follows (success or its error).
    using ErrorHandler = std::function<common::Status(const common::Context&, const common::Status&)>;

    // An executor that succeeds at once.
    Executor();
    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Executor> &&
                 std::is_invocable_r_v<common::Status, F, const common::Context&>)
    Executor(F func) : func_(std::move(func)) {}

    common::Status operator()(const common::Context& ctx) const { return func_(ctx); }

    // This, then next unless this failed or ctx is done by then.
    Executor Then(Executor next) const;
    // This; a failure goes to handler, and so does success unless ctx is done.
    Executor ThenError(ErrorHandler handler) const;
    // This; on failure also handler, and both errors joined (this one first).
    Executor OnError(Executor handler) const;
    // This only when cond holds (IfNot: when it does not); else success.
    Executor If(Conditional cond) const;
    Executor IfNot(Conditional cond) const;
    Executor IfBool(bool run) const;
    // This, then always final, also when this throws (its text becomes this
    // stage's error). A failing final replaces the result with "error
    // occurred running finally: <final's error> (original error: <this one's
    // error or <nil>>)".
    Executor Finally(Executor final) const;

private:
    Func func_;
};

// The executors run one after another (folded with Then); none: success.
Executor NewPipelineExecutor(std::vector<Executor> executors);

// Runs the executors on `parallel` workers (fewer than 1 counts as 1) in the
// given order, each to its end whatever the others do. The result is ctx's
// error when ctx is done at the end, else the failure that arrived first.
Executor NewParallelExecutor(int parallel, std::vector<Executor> executors);

// Returns err.
Executor NewErrorExecutor(common::Error err);

// Runs exec with a logger that carries the field name=value.
Executor NewFieldExecutor(std::string name, common::log::FieldValue value, Executor exec);

// Logs a text through the context's logger and succeeds.
Executor NewLogExecutor(common::log::Level level, std::string text);

template <class... Args>
Executor NewInfoExecutor(fmt::format_string<Args...> format, Args&&... args) {
    return NewLogExecutor(common::log::Level::Info, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
Executor NewDebugExecutor(fmt::format_string<Args...> format, Args&&... args) {
    return NewLogExecutor(common::log::Level::Debug, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quern::core
