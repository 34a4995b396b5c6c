// A step's output through the line writer with the workflow command handler
// in front of the output logger, against the same writer without it: 100 MB
// of plain output lines, and the same with one line in a hundred a command.
// Compare the MB/s of BM_OutputLines/1 (with the handler) with /0.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/context.h"
#include "common/log_text_formatter.h"
#include "quern/core/call_context.h"
#include "quern/runner/commands/line_writer.h"
#include "quern/runner/job/run_context.h"

namespace {

using namespace quern::runner;

constexpr std::size_t kLogBytes = 100u << 20;

// Output lines of about 100 bytes; with commands, every hundredth is a
// debug command (logged below the logger's level, like most step output).
std::string outputBlock(bool commands) {
    std::string block;
    for (int i = 0; i < 1000; ++i) {
        if (commands && i % 100 == 0) {
            block += "::debug::cache restored from key linux-build-0123456789abcdef0123456789abcdef%0Aok\n";
        } else {
            block += "compiling src/quern/runner/command_handler.cpp with -O2 -Wall -Wextra -Wpedantic [" +
                     std::to_string(i) + "]\n";
        }
    }
    return block;
}

// Arguments: whether the command handler is in front, whether the output
// holds commands.
void BM_OutputLines(benchmark::State& state) {
    const bool handler = state.range(0) != 0;
    const auto block = outputBlock(state.range(1) != 0);
    RunContext rc;
    rc.CurrentStep = "s1";
    auto logger = common::log::Logger::New([](std::string_view) {}, common::log::Level::Info,
                                           std::make_shared<common::log::TextFormatter>());
    auto ctx = quern::core::WithLogger(common::Context::Background(), logger->WithFields({}));
    std::size_t lines = 0;
    std::vector<LineHandler> handlers;
    if (handler) handlers.push_back(rc.commandHandler(ctx));
    handlers.push_back([&lines](std::string_view) {
        ++lines;
        return true;
    });
    auto writer = NewLineWriter(std::move(handlers));
    for (auto _ : state) {
        for (std::size_t bytes = 0; bytes < kLogBytes; bytes += block.size()) benchmark::DoNotOptimize(writer(block));
    }
    benchmark::DoNotOptimize(lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogBytes));
}
BENCHMARK(BM_OutputLines)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
