/*
 * Tests the Executor combinators. Pipelines run their stages in order and stop at the first
 * failure; ThenError and OnError handle errors; If, IfNot and IfBool decide whether a stage runs;
 * Finally always runs a last stage; there is a parallel runner with a worker count and there are
 * logging executors. Executors are callables from Context to Status. Trace records which stages
 * ran, LoggedContext captures log lines, and failure builds failed statuses. A context cancelled
 * during a stage turns even that stage's success into a Cancelled result at the next boundary.
 */
#include "quern/core/executor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "quern/core/call_context.h"

namespace quern::core {
namespace {

using common::Context;
using common::Error;
using common::Fail;
using common::Status;
using namespace std::chrono_literals;

// Bounds only a broken test; a passing one never waits this long.
constexpr auto kLong = 30s;

// Writes "level message field=value..." per entry, without keeping entries.
class LineFormatter : public common::log::Formatter {
public:
    // Fields are appended in the order the entry holds them, each rendered through String(), so
    // expected lines can be compared byte for byte.
    std::string Format(const common::log::Entry& entry) override {
        std::string line = fmt::format("{} {}", common::log::LevelName(entry.level), entry.message);
        for (const auto& field : entry.fields) line += fmt::format(" {}={}", field.key, field.value.String());
        return line + "\n";
    }
};

// A context whose logger writes into `lines`.
struct LoggedContext {
    std::string lines;
    // The sink lambda captures this, so a LoggedContext must stay in place while ctx is used; a
    // copy's logger would still write into the original's lines. Debug level keeps debug entries.
    Context ctx = WithLogger(Context::Background(), common::log::Entry(common::log::Logger::New(
                                                        [this](std::string_view bytes) { lines += bytes; },
                                                        common::log::Level::Debug, std::make_shared<LineFormatter>())));
};

// Records the order in which executors run.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> steps;

    // The mutex guards steps because parallel executors call recorded stages from several threads.
    // The returned executor copies name and result, so each call gives back the same status.
    Executor Step(std::string name, Status result = {}) {
        return [this, name, result](const Context&) {
            std::lock_guard lock(mutex);
            steps.push_back(name);
            return result;
        };
    }
};

Status failure(std::string text) { return Fail(Error(std::move(text))); }

// Success becomes the text "<nil>", so cases compare success and failure as plain strings.
std::string messageOf(const Status& status) { return status ? "<nil>" : status.error().Message(); }

TEST(ExecutorTest, PipelinesRunInOrderAndStopAtTheFirstFailure) {
    Trace trace;
    // An empty pipeline has nothing to fail and succeeds.
    EXPECT_TRUE(NewPipelineExecutor({})(Context::Background()));

    EXPECT_EQ(messageOf(NewPipelineExecutor({trace.Step("only", failure("boom"))})(Context::Background())), "boom");

    auto status = NewPipelineExecutor({trace.Step("a"), trace.Step("b", failure("b failed")),
                                       trace.Step("c")})(Context::Background());
    EXPECT_EQ(messageOf(status), "b failed");
    // "only" is left over from the earlier call, and "c" is missing because the pipeline stopped
    // at b's failure.
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"only", "a", "b"}));
}

TEST(ExecutorTest, CancellationShowsAtTheNextBoundaryEvenAfterSuccess) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    Trace trace;
    Executor cancelling = [&](const Context&) {
        cancel();
        return Status{};
    };
    // The first stage succeeds but cancels the context, so the pipeline reports Cancelled and
    // never starts the second stage.
    auto status = NewPipelineExecutor({cancelling, trace.Step("second")})(ctx);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(common::ErrorKind::Cancelled));
    EXPECT_TRUE(trace.steps.empty());

    // ThenError and OnError report the cancellation of a successful stage too.
    bool handled = false;
    auto thenError = Executor().ThenError([&](const Context&, const Status&) {
        handled = true;
        return Status{};
    });
    // The handler is skipped and the cancellation is returned, even though the wrapped stage
    // itself succeeded.
    EXPECT_TRUE(thenError(ctx).error().Is(common::ErrorKind::Cancelled));
    EXPECT_FALSE(handled);
    EXPECT_TRUE(Executor().OnError(trace.Step("handler"))(ctx).error().Is(common::ErrorKind::Cancelled));
    EXPECT_TRUE(trace.steps.empty());
}

TEST(ExecutorTest, ThenErrorHandsTheResultToTheHandler) {
    auto seen = [](const Context&, const Status& status) { return failure("saw " + messageOf(status)); };
    EXPECT_EQ(messageOf(NewErrorExecutor(Error("x")).ThenError(seen)(Context::Background())), "saw x");
    // ThenError calls its handler on success too, passing the successful status, which messageOf
    // shows as "<nil>".
    EXPECT_EQ(messageOf(Executor().ThenError(seen)(Context::Background())), "saw <nil>");
}

TEST(ExecutorTest, OnErrorKeepsTheFirstErrorAndAddsTheHandlers) {
    Trace trace;
    const struct {
        Status first;
        Status handler;
        std::string result;
        std::vector<std::string> ran;
    } cases[] = {
        {failure("first"), failure("second"), "first\nsecond", {"main", "handler"}},
        {failure("first"), {}, "first", {"main", "handler"}},
        {{}, failure("second"), "<nil>", {"main"}},
    };
    for (const auto& c : cases) {
        trace.steps.clear();
        // The handler runs only when main fails. A failing handler's message is appended after the
        // first one on a new line, e.g. "first\nsecond". A successful handler leaves the first
        // error as the result.
        auto status = trace.Step("main", c.first).OnError(trace.Step("handler", c.handler))(Context::Background());
        EXPECT_EQ(messageOf(status), c.result);
        EXPECT_EQ(trace.steps, c.ran);
    }
}

TEST(ExecutorTest, ConditionsDecideWhetherAnExecutorRuns) {
    Conditional yes = [](const Context&) { return true; };
    Conditional no = yes.Not();
    auto fails = NewErrorExecutor(Error("ran"));
    const struct {
        Executor exec;
        bool runs;
    } cases[] = {
        {fails.If(yes), true},   {fails.If(no), false},      {fails.IfNot(yes), false},
        {fails.IfNot(no), true}, {fails.IfBool(true), true}, {fails.IfBool(false), false},
    };
    // The executor always fails when it runs, so a failed status means it ran, and the negation
    // matches runs.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(!cases[i].exec(Context::Background()), cases[i].runs) << "case " << i;
    }
}

TEST(ExecutorTest, FinallyAlwaysRunsAndNamesBothErrors) {
    Trace trace;
    const struct {
        Status main;
        Status final;
        std::string result;
    } cases[] = {
        {{}, {}, "<nil>"},
        {failure("main"), {}, "main"},
        {{}, failure("final"), "error occurred running finally: final (original error: <nil>)"},
        {failure("main"), failure("final"), "error occurred running finally: final (original error: main)"},
    };
    // The final stage runs in every case. When it fails, its error wraps the main result, written
    // as <nil> if main succeeded; a failed main with a successful final stage keeps the main error
    // unchanged.
    for (const auto& c : cases) {
        trace.steps.clear();
        EXPECT_EQ(messageOf(trace.Step("main", c.main).Finally(trace.Step("final", c.final))(Context::Background())),
                  c.result);
        EXPECT_EQ(trace.steps, (std::vector<std::string>{"main", "final"}));
    }

    trace.steps.clear();
    // A thrown exception becomes an error carrying its what() text, and the final stage still runs
    // after it.
    Executor throwing = [](const Context&) -> Status { throw std::runtime_error("torn down"); };
    EXPECT_EQ(messageOf(throwing.Finally(trace.Step("final"))(Context::Background())), "torn down");
    EXPECT_EQ(messageOf(throwing.Finally(trace.Step("final", failure("final")))(Context::Background())),
              "error occurred running finally: final (original error: torn down)");
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"final", "final"}));
}

TEST(ExecutorTest, ParallelBelowOneRunsOneAfterAnotherAndSaysSo) {
    LoggedContext logged;
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    Executor counted = [&](const Context&) {
        // most keeps the peak number of overlapping calls; yield gives another thread a chance to
        // overlap if the runner allowed it.
        most = std::max(most.load(), ++running);
        std::this_thread::yield();
        --running;
        return Status{};
    };
    EXPECT_TRUE(NewParallelExecutor(0, {counted, counted, counted, counted})(logged.ctx));
    EXPECT_EQ(most, 1);
    // A worker count below 1 is raised to 1 and logged once at debug level, so the four calls
    // never overlap.
    EXPECT_EQ(logged.lines, "debug Parallel tasks (0) below minimum, setting to 1\n");
}

TEST(ExecutorTest, ParallelRunsSideBySideAndEverythingToItsEnd) {
    // Two executors that each wait for the other can only end side by side.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    Executor meet = [&](const Context&) {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        // Each call waits until both have arrived. With a single worker, the first call would wait
        // out kLong and return "ran alone".
        if (!changed.wait_for(lock, kLong, [&] { return arrived == 2; })) return failure("ran alone");
        return Status{};
    };
    EXPECT_TRUE(NewParallelExecutor(2, {meet, meet})(Context::Background()));

    // The second and third fail: the first failure to arrive is the result.
    Trace trace;
    auto status = NewParallelExecutor(3, {trace.Step("a"), trace.Step("b", failure("b")),
                                          trace.Step("c", failure("c"))})(Context::Background());
    ASSERT_FALSE(status);
    // b and c run side by side, so either failure can arrive first; all three stages still run to
    // their end.
    EXPECT_TRUE(status.error().Message() == "b" || status.error().Message() == "c") << status.error().Message();
    EXPECT_EQ(trace.steps.size(), 3u);

    // In one worker the order of arrival is the given order.
    EXPECT_EQ(messageOf(NewParallelExecutor(1, {trace.Step("a"), trace.Step("b", failure("b")),
                                                trace.Step("c", failure("c"))})(Context::Background())),
              "b");

    Executor throwing = [](const Context&) -> Status { throw std::runtime_error("thrown"); };
    // An exception thrown on a worker becomes the result instead of escaping the runner.
    EXPECT_EQ(messageOf(NewParallelExecutor(2, {throwing, trace.Step("d")})(Context::Background())), "thrown");
}

TEST(ExecutorTest, ParallelReportsACancelledContext) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    Executor cancelling = [&](const Context&) {
        cancel();
        return failure("own failure");
    };
    // The context is cancelled during the stage, and the cancellation outranks the stage's own
    // failure.
    auto status = NewParallelExecutor(2, {cancelling})(ctx);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(common::ErrorKind::Cancelled));
}

TEST(ExecutorTest, LogExecutorsWriteThroughTheContextLogger) {
    LoggedContext logged;
    auto exec = NewPipelineExecutor({
        NewInfoExecutor("hello {}", "world"),
        NewFieldExecutor("step", "build", NewDebugExecutor("inside")),
        NewDebugExecutor("outside"),
    });
    EXPECT_TRUE(exec(logged.ctx));
    // The field executor adds step=build only to entries logged inside it, so "outside" is written
    // without the field.
    EXPECT_EQ(logged.lines, "info hello world\ndebug inside step=build\ndebug outside\n");
}

}  // namespace
}  // namespace quern::core
