// A step's output through the line writer and the command handler with the
// problem matchers of a Node.js and a Python set-up action registered (the
// matchers those actions register: eslint's compact and stylish reports,
// tsc, Python tracebacks), against none: 1 000 000 output lines, one in a
// hundred a problem. Compare the time of BM_MatchedOutput/1 with /0.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/context.h"
#include "common/log_text_formatter.h"
#include "quern/core/call_context.h"
#include "quern/runner/commands/line_writer.h"
#include "quern/runner/commands/problem_matcher.h"
#include "quern/runner/job/run_context.h"

namespace {

using namespace quern::runner;

constexpr int kLines = 1'000'000;

constexpr std::string_view kNodeMatchers = R"({"problemMatcher": [
  {"owner": "eslint-compact", "pattern": [{
    "regexp": "^(.+):\\sline\\s(\\d+),\\scol\\s(\\d+),\\s(Error|Warning|Info)\\s-\\s(.+)\\s\\((.+)\\)$",
    "file": 1, "line": 2, "column": 3, "severity": 4, "message": 5, "code": 6}]},
  {"owner": "eslint-stylish", "pattern": [
    {"regexp": "^([^\\s].*)$", "file": 1},
    {"regexp": "^\\s+(\\d+):(\\d+)\\s+(error|warning|info)\\s+(.*)\\s\\s+(.*)$",
     "line": 1, "column": 2, "severity": 3, "message": 4, "code": 5, "loop": true}]},
  {"owner": "tsc", "pattern": [{
    "regexp": "^([^\\s].*)[\\(:](\\d+)[,:](\\d+)(?:\\):\\s+|\\s+-\\s+)(error|warning|info)\\s+TS(\\d+)\\s*:\\s*(.*)$",
    "file": 1, "line": 2, "column": 3, "severity": 4, "code": 5, "message": 6}]}]})";

constexpr std::string_view kPythonMatchers = R"({"problemMatcher": [
  {"owner": "python", "pattern": [
    {"regexp": "^\\s*File\\s\\\"(.*)\\\",\\sline\\s(\\d+),\\sin\\s(.*)$", "file": 1, "line": 2},
    {"regexp": "^\\s*raise.* (.*)$", "message": 1}]}]})";

// 1000 lines of a test run's output: plain lines, indented lines, and one
// in a hundred a problem some matcher reports.
std::string outputBlock() {
    std::string block;
    for (int i = 0; i < 1000; ++i) {
        switch (i % 100) {
        case 0: block += "src/app.ts(12,5): error TS2304: Cannot find name 'x'.\n"; break;
        case 1: block += "  File \"app.py\", line 3, in <module>\n"; break;
        case 2: block += "    raise ValueError('bad value')\n"; break;
        default:
            if (i % 2 == 0)
                block += "  ✓ renders the component with its default props (" + std::to_string(i) + " ms)\n";
            else block += "PASS src/components/button.test.js [" + std::to_string(i) + "] all assertions held\n";
        }
    }
    return block;
}

// Argument: whether the matchers are registered.
void BM_MatchedOutput(benchmark::State& state) {
    const auto block = outputBlock();
    RunContext rc;
    rc.CurrentStep = "s1";
    if (state.range(0) != 0) {
        rc.Matchers = std::make_shared<ProblemMatchers>();
        for (auto file : {kNodeMatchers, kPythonMatchers}) {
            auto configs = ParseProblemMatchers(file);
            if (!configs) {
                state.SkipWithError(configs.error().Message().c_str());
                return;
            }
            rc.Matchers->Add(std::move(*configs));
        }
    }
    auto logger = common::log::Logger::New([](std::string_view) {}, common::log::Level::Info,
                                           std::make_shared<common::log::TextFormatter>());
    auto ctx = quern::core::WithLogger(common::Context::Background(), logger->WithFields({}));
    std::size_t lines = 0;
    auto writer = NewLineWriter({rc.commandHandler(ctx), [&lines](std::string_view) {
                                     ++lines;
                                     return true;
                                 }});
    for (auto _ : state) {
        for (int written = 0; written < kLines; written += 1000) benchmark::DoNotOptimize(writer(block));
    }
    benchmark::DoNotOptimize(lines);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLines);
}
BENCHMARK(BM_MatchedOutput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
