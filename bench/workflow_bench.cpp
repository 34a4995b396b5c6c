// Reading and validating workflow files and action manifests: the whole
// corpus of real files (files per second) and one generated workflow of
// about 5 000 lines, each against the YAML parse alone as the baseline.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/fs.h"
#include "common/yaml_parse.h"
#include "quern/model/action.h"
#include "quern/model/workflow.h"

namespace {

// One corpus file's text, and whether it came from the actions folder (read as an action manifest)
// rather than the workflows folder (read as a workflow).
struct CorpusFile {
    std::string text;
    bool action = false;
};

// Reads the corpus once, on the first call, into a function-local static. The file reads therefore
// happen before the timed loop of whichever benchmark runs first, and the later benchmarks share
// the result. An absent folder under QUERN_CORPUS_DIR is skipped, as is a file ReadFile gives
// nothing for. The result may be empty, and its order is the directory iterator's.
const std::vector<CorpusFile>& corpus() {
    static const std::vector<CorpusFile> files = [] {
        std::vector<CorpusFile> out;
        const std::filesystem::path root = QUERN_CORPUS_DIR;
        for (const char* kind : {"workflows", "actions"}) {
            if (!std::filesystem::is_directory(root / kind)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(root / kind)) {
                auto text = common::ReadFile(entry.path().string());
                // The flag comes from the folder being walked: only files found under "actions"
                // are marked as actions.
                if (text) out.push_back({std::move(*text), std::string_view(kind) == "actions"});
            }
        }
        return out;
    }();
    return files;
}

// Jobs with a matrix, conditions, expressions in values and keys of several
// kinds, repeated until the file has about 5 000 lines.
std::string largeWorkflow() {
    std::string text =
        "name: large\non:\n  push: {branches: [main]}\n  pull_request:\n  workflow_dispatch:\n"
        "    inputs:\n      level: {type: choice, options: [a, b], default: a}\n"
        "permissions: {contents: read}\nenv:\n  GLOBAL: x\njobs:\n";
    // Whole jobs are appended until the text has at least 5 000 newlines. The header holds 11
    // lines and each job 39, so 127 jobs would leave 4 964 lines, and 128 jobs (job0 to job127)
    // give 11 + 39 × 128 = 5 003. The count rescans the whole text on each pass, but this runs
    // outside any timed loop.
    for (int job = 0; std::ranges::count(text, '\n') < 5000; ++job) {
        // Each job gets its own id and name, so no two keys under jobs are the same.
        std::string id = "job" + std::to_string(job);
        text += "  " + id + ":\n" + "    name: Job ${{ matrix.os }} " + std::to_string(job) + "\n" +
                "    runs-on: ${{ matrix.os }}\n"
                "    if: github.event_name == 'push' && !cancelled()\n"
                "    timeout-minutes: 30\n"
                "    strategy:\n"
                "      fail-fast: false\n"
                "      matrix:\n"
                "        os: [ubuntu-latest, macos-latest, windows-latest]\n"
                "        node: [18, 20, 22]\n"
                "        exclude:\n"
                "          - {os: windows-latest, node: 18}\n"
                "    env:\n"
                "      NODE: ${{ matrix.node }}\n"
                "      TOKEN: ${{ secrets.TOKEN }}\n"
                "    steps:\n"
                "      - uses: actions/checkout@v4\n"
                "        with: {fetch-depth: 0}\n"
                "      - uses: actions/setup-node@v4\n"
                "        with:\n"
                "          node-version: ${{ matrix.node }}\n"
                "          cache: npm\n"
                "      - name: Install\n"
                "        run: |\n"
                "          npm ci\n"
                "          npm run build -- --mode=${{ inputs.level || 'a' }}\n"
                "        shell: bash\n"
                "      - name: Test\n"
                "        if: ${{ success() && contains(fromJSON('[\"a\",\"b\"]'), inputs.level) }}\n"
                "        run: npm test\n"
                "        env:\n"
                "          CI: true\n"
                "          HASH: ${{ hashFiles('**/package-lock.json') }}\n"
                "        continue-on-error: ${{ matrix.os == 'windows-latest' }}\n"
                "      - uses: actions/upload-artifact@v4\n"
                "        if: always()\n"
                "        with:\n"
                "          name: out-${{ matrix.os }}-${{ matrix.node }}\n"
                "          path: dist/\n";
    }
    return text;
}

// Baseline for BM_ReadAndValidateCorpus: only the YAML parse of every corpus file, whatever its
// kind. The difference between the two benchmarks is the cost of reading the model and validating
// it.
void BM_ParseCorpus(benchmark::State& state) {
    const auto& files = corpus();
    // With an empty corpus the benchmark is marked as skipped, and the timed loop below then runs
    // no iterations, so zero items are reported.
    if (files.empty()) state.SkipWithError("no corpus");
    for (auto _ : state) {
        for (const auto& file : files) benchmark::DoNotOptimize(common::yaml::ParseDocument(file.text));
    }
    // Items are files (iterations times corpus size), which Google Benchmark reports as files per
    // second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

// Reads each file as its kind: actions through ReadAction, workflows through ReadWorkflow. A
// result is kept only so it is not optimised away, and a file that fails still counts as an item.
void BM_ReadAndValidateCorpus(benchmark::State& state) {
    const auto& files = corpus();
    if (files.empty()) state.SkipWithError("no corpus");
    for (auto _ : state) {
        for (const auto& file : files) {
            if (file.action) benchmark::DoNotOptimize(quern::model::ReadAction(file.text));
            else benchmark::DoNotOptimize(quern::model::ReadWorkflow(file.text, false));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_ReadAndValidateCorpus)->Unit(benchmark::kMillisecond);

// The YAML parse alone of the generated workflow, as the baseline for the read-and-validate
// benchmark below. It reports bytes per second and the line count (5 003) as a counter.
void BM_ParseLargeWorkflow(benchmark::State& state) {
    // Built before the loop so that generating the text is not timed.
    const std::string text = largeWorkflow();
    for (auto _ : state) benchmark::DoNotOptimize(common::yaml::ParseDocument(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["lines"] = static_cast<double>(std::ranges::count(text, '\n'));
}
BENCHMARK(BM_ParseLargeWorkflow)->Unit(benchmark::kMillisecond);

void BM_ReadAndValidateLargeWorkflow(benchmark::State& state) {
    const std::string text = largeWorkflow();
    // Checked once before timing, so the benchmark measures the success path, and a change that
    // breaks validation shows as a skip rather than as a faster run.
    if (!quern::model::ReadWorkflow(text, false)) state.SkipWithError("the large workflow does not validate");
    for (auto _ : state) benchmark::DoNotOptimize(quern::model::ReadWorkflow(text, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["lines"] = static_cast<double>(std::ranges::count(text, '\n'));
}
BENCHMARK(BM_ReadAndValidateLargeWorkflow)->Unit(benchmark::kMillisecond);

}  // namespace
