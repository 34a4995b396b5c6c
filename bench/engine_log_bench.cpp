// The engine's log path: masking secrets in 100 MB of log lines through the
// masked job formatter (0, 10 and 200 secrets; compare the MB/s of each with
// the 0-secret run), and interpolating a typical run script.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/context.h"
#include "quern/runner/expr/expression_evaluator.h"
#include "quern/runner/log/job_log_formatter.h"
#include "quern/runner/log/masks.h"

namespace {

using namespace quern::runner;

// 100 << 20 is 104,857,600 bytes of message text per iteration, and the reported MB/s is based on
// this figure rather than on the formatter's output size.
constexpr std::size_t kLogBytes = 100u << 20;

// The alphabet has 62 characters, and sizeof counts the terminating NUL, so subtracting one keeps
// the NUL from ever being picked.
std::string randomWord(std::mt19937& random, std::size_t length) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string word(length, 'a');
    for (auto& c : word) c = kAlphabet[random() % (sizeof(kAlphabet) - 1)];
    return word;
}

// Lines like a compiler's output, about 100 bytes each.
const std::vector<std::string>& logLines() {
    // The lines are built once on the first call and shared by every run. The fixed seed 1 gives
    // the same 4096 lines in every process, so runs with different secret counts format identical
    // text.
    static const std::vector<std::string> lines = [] {
        std::mt19937 random(1);
        const char* words[] = {"compiling", "src/quern/runner/masks.cpp", "warning:", "unused", "variable", "[-Wall]",
                               "linking",   "tests/quern/runner/test",    "ok",       "PASS",   "0.12s",    "make[2]:"};
        std::vector<std::string> out;
        for (int i = 0; i < 4096; ++i) {
            std::string line;
            while (line.size() < 100) line += std::string(words[random() % std::size(words)]) + " ";
            out.push_back(line);
        }
        return out;
    }();
    return lines;
}

// range(0) is the number of secrets, and each one is 20 + random() % 21, that is 20 to 40, letters
// and digits. The longest run of letters and digits in any line word is 9 ("compiling"), so no
// secret can occur in a line, and the runs differ only by how many secrets there are to look for.
void BM_MaskedFormatter(benchmark::State& state) {
    std::mt19937 random(2);
    std::vector<std::string> secrets;
    for (int i = 0; i < state.range(0); ++i) secrets.push_back(randomWord(random, 20 + random() % 21));
    auto masker = std::make_shared<ValueMasker>(false, secrets);
    MaskedFormatter formatter(std::make_shared<JobLogFormatter>(34, false, false), masker);
    common::log::Entry entry;
    // The fields stay fixed across calls, so only the message changes from one Format call to the
    // next.
    entry.fields = {{"job", "build"}, {"jobID", "b1"}, {"raw_output", true}};
    const auto& lines = logLines();
    for (auto _ : state) {
        std::size_t bytes = 0;
        // The lines are cycled by index modulo 4096 until at least kLogBytes have gone through.
        // The last line can overshoot by under 200 bytes, which the reported byte count leaves
        // out.
        for (std::size_t i = 0; bytes < kLogBytes; ++i) {
            entry.message = lines[i % lines.size()];
            bytes += entry.message.size();
            benchmark::DoNotOptimize(formatter.Format(entry));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogBytes));
}
BENCHMARK(BM_MaskedFormatter)->Arg(0)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

// The environment keeps raw pointers to github and steps, so both locals must outlive the
// evaluator. They do, because all three live until this function returns.
void BM_InterpolateRunScript(benchmark::State& state) {
    quern::model::GithubContext github;
    github.Repository = "team/tool";
    github.Sha = "0123456789abcdef0123456789abcdef01234567";
    std::map<std::string, quern::model::StepResult> steps;
    steps["setup"].Outputs = {{"cache-hit", "true"}};
    auto environment = std::make_shared<EvaluationEnvironment>();
    environment->Github = &github;
    environment->Steps = &steps;
    environment->Matrix = {{"os", "linux"}, {"jobs", 4}};
    environment->Secrets = {{"DEPLOY_TOKEN", "s3cret"}};
    InterpreterExpressionEvaluator evaluator(
        std::make_shared<Interpreter>(environment, InterpreterConfig{nullptr, nullptr, "/work", "step"}));
    // The script holds five ${{ }} expressions over the github, matrix and steps contexts, none of
    // them over secrets. One item is counted per whole script, not per expression.
    const std::string script = R"(echo "Building ${{ github.repository }} at ${{ github.sha }}"
make -j${{ matrix.jobs }} TARGET=${{ matrix.os }}
if [ "${{ steps.setup.outputs.cache-hit }}" != "true" ]; then
  ./configure --prefix=/usr/local
fi
)";
    const auto ctx = common::Context::Background();
    for (auto _ : state) benchmark::DoNotOptimize(evaluator.Interpolate(ctx, script));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpolateRunScript);

}  // namespace
