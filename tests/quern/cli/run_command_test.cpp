// `quern run`, run as a program over small workflow files.
#include <algorithm>
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/host_programs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quern::cli {
namespace {

using skerrow::testing::Process;
using skerrow::testing::ProcessOptions;
using skerrow::testing::ProcessResult;
using skerrow::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// A workflow file in a workspace of its own, with its own engine cache.
class RunCommandTest : public ::testing::Test {
protected:
    // Each call rewrites workflow.yml in the fixture's directory, so later runs in one test
    // replace the earlier workflow. Extra arguments go after the workflow path and -C, and the
    // engine cache lives under dir_/cache through XDG_CACHE_HOME.
    ProcessOptions options(const std::string& workflow, std::vector<std::string> extra = {}) {
        dir_.Write("workflow.yml", workflow);
        ProcessOptions options;
        options.args = {"run", dir_.File("workflow.yml"), "-C", dir_.Path().string()};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        options.env = {{"XDG_CACHE_HOME", dir_.File("cache")}};
        options.unsetEnv = {"CLICOLOR_FORCE"};
        return options;
    }
    // Runs the built binary to completion and returns its exit status and output.
    ProcessResult run(const std::string& workflow, std::vector<std::string> extra = {}) {
        return skerrow::testing::RunProcess(QUERN_BINARY, options(workflow, std::move(extra)));
    }

    // One temporary directory per test, serving as the workflow's location, the -C workspace and
    // the cache's parent.
    TempDir dir_;
};

// The position of text in output, npos when absent.
std::size_t at(const ProcessResult& result, std::string_view text) { return result.output.find(text); }

// last needs both middle and first, middle needs first and expands to two cells, and mac asks for
// a label that has no mapping.
TEST_F(RunCommandTest, RunsJobsInTheOrderOfTheirNeedsWithMatrices) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    auto result = run(R"(
on: push
jobs:
  last:
    needs: [middle, first]
    runs-on: linux
    steps: [{run: 'echo last saw ${{ needs.middle.outputs.v }}'}]
  middle:
    needs: first
    runs-on: self-hosted
    name: middle-${{ matrix.n }}
    strategy: {matrix: {n: [1, 2]}}
    outputs: {v: '${{ steps.s.outputs.v }}'}
    steps: [{id: s, run: 'echo "v=m${{ matrix.n }}" >> "$GITHUB_OUTPUT"; echo middle ${{ matrix.n }}'}]
  first:
    runs-on: [self-hosted, x64]
    steps: [{run: echo first}]
  mac:
    runs-on: macos-latest
    steps: [{run: echo mac}]
)");
    EXPECT_EQ(result.status, 0) << result.output;
    // Labels are padded to the longest name known before the jobs run.
    auto first = at(result, "[first ]   | first");
    // The width is 6, that of middle, the longest job ID: first gets one space and last two, while
    // the cell names middle-1 and middle-2 have 8 characters and get no padding.
    auto middle1 = at(result, "[middle-1]   | middle 1");
    auto middle2 = at(result, "[middle-2]   | middle 2");
    // Only the prefix m is matched, so the check holds whichever cell's v output last receives.
    auto last = at(result, "[last  ]   | last saw m");
    // Asserting first keeps the order checks below from comparing npos, which would be larger than
    // any real position.
    ASSERT_NE(first, std::string::npos) << result.output;
    ASSERT_NE(middle1, std::string::npos) << result.output;
    ASSERT_NE(middle2, std::string::npos) << result.output;
    ASSERT_NE(last, std::string::npos) << result.output;
    // The combinations of a job may run side by side.
    EXPECT_LT(first, std::min(middle1, middle2));
    EXPECT_LT(std::max(middle1, middle2), last);
    // The combination of each cell is printed in map[key:value] form.
    EXPECT_THAT(result.output, HasSubstr("[middle-1] 🧪  Matrix: map[n:1]"));
    // An unmapped label skips the job with a hint naming the -P option to use, and its step never
    // prints.
    EXPECT_THAT(result.output,
                HasSubstr("[mac   ] 🚧  Skipping unsupported platform -- Try running with `-P macos-latest=...`"));
    EXPECT_THAT(result.output, Not(HasSubstr("| mac")));
}

// Matrix jobs as GitHub documents them: strategy.job-index and job-total,
// fail-fast cancelling the cells not started, a matrix read from a needed
// job's output once that job has run, outputs combined from every cell,
// and a job whose continue-on-error holds not failing the run.
TEST_F(RunCommandTest, MatricesAndJobFailuresAsDocumented) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    // status is the expected exit status of the run; present and absent list substrings that must
    // and must not appear in its output.
    struct Case {
        std::string name;
        std::string jobs;
        int status;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // In the first fail-fast case max-parallel 1 runs cell 1 alone; its test 1 != 1 fails, so
    // cells 2 and 3 are never started and the run ends with status 1. With continue-on-error true
    // only for n == 1, the one failing cell neither fails the run nor cancels cell 2. In the
    // fromJSON case the absent "| built \n" catches a cell whose os came out empty. In the outputs
    // case only cell a writes first; b and c leave it empty, and after still sees from-a.
    const std::vector<Case> cases = {
        {"job index and total",
         R"(  m:
    runs-on: self-hosted
    strategy: {matrix: {n: [a, b, c]}}
    steps: [{run: 'echo "cell ${{ matrix.n }} ${{ strategy.job-index }}/${{ strategy.job-total }}"'}])",
         0,
         {"| cell a 0/3", "| cell b 1/3", "| cell c 2/3"},
         {}},
        {"fail-fast cancels the cells not started",
         R"(  m:
    runs-on: self-hosted
    strategy: {max-parallel: 1, matrix: {n: [1, 2, 3]}}
    steps: [{run: 'echo "cell ${{ matrix.n }}"; test ${{ matrix.n }} != 1'}])",
         1,
         {"| cell 1", "not started, cancelled by fail-fast"},
         {"| cell 2", "| cell 3"}},
        {"without fail-fast every cell runs",
         R"(  m:
    runs-on: self-hosted
    strategy: {fail-fast: false, matrix: {n: [1, 2, 3]}}
    steps: [{run: 'echo "cell ${{ matrix.n }}"; test ${{ matrix.n }} != 1'}])",
         1,
         {"| cell 1", "| cell 2", "| cell 3"},
         {"cancelled by fail-fast"}},
        {"a failed cell whose continue-on-error holds neither fails the run nor cancels",
         R"(  m:
    runs-on: self-hosted
    continue-on-error: ${{ matrix.n == 1 }}
    strategy: {matrix: {n: [1, 2]}}
    steps: [{run: 'echo "cell ${{ matrix.n }}"; test ${{ matrix.n }} != 1'}])",
         0,
         {"| cell 1", "| cell 2"},
         {"cancelled by fail-fast"}},
        {"a job with continue-on-error that fails does not fail the run",
         R"(  broken:
    runs-on: self-hosted
    continue-on-error: true
    steps: [{run: exit 3}]
  fine:
    runs-on: self-hosted
    steps: [{run: echo fine}])",
         0,
         {"| fine", "[broken] 🏁  Job failed"},
         {}},
        {"a matrix from a needed job's output",
         R"(  setup:
    runs-on: self-hosted
    outputs: {matrix: '${{ steps.s.outputs.matrix }}'}
    steps: [{id: s, run: 'echo "matrix={\"os\":[\"one\",\"two\"]}" >> "$GITHUB_OUTPUT"'}]
  build:
    needs: setup
    runs-on: self-hosted
    strategy: {matrix: '${{ fromJSON(needs.setup.outputs.matrix) }}'}
    steps: [{run: 'echo "built ${{ matrix.os }}"'}])",
         0,
         {"| built one", "| built two"},
         {"| built \n"}},
        {"outputs of the cells are combined; an empty value does not replace one",
         R"(  m:
    runs-on: self-hosted
    strategy: {matrix: {n: [a, b, c]}}
    outputs: {first: '${{ steps.s.outputs.first }}', a: '${{ steps.s.outputs.a }}', c: '${{ steps.s.outputs.c }}'}
    steps:
      - id: s
        run: |
          if [ ${{ matrix.n }} = a ]; then echo "first=from-a" >> "$GITHUB_OUTPUT"; fi
          echo "${{ matrix.n }}=${{ matrix.n }}" >> "$GITHUB_OUTPUT"
  after:
    needs: m
    runs-on: self-hosted
    steps: [{run: 'echo "seen ${{ needs.m.outputs.first }} ${{ needs.m.outputs.a }} ${{ needs.m.outputs.c }}"'}])",
         0,
         {"| seen from-a a c"},
         {}},
    };
    // Each case becomes a whole workflow under on: push and jobs:, so a case's jobs text must be
    // indented by two spaces.
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the case's name on every failure reported inside the loop.
        SCOPED_TRACE(c.name);
        auto result = run("on: push\njobs:\n" + c.jobs + "\n");
        EXPECT_EQ(result.status, c.status) << result.output;
        for (const auto& text : c.present) EXPECT_THAT(result.output, HasSubstr(text));
        for (const auto& text : c.absent) EXPECT_THAT(result.output, Not(HasSubstr(text)));
        // A workspace that is no repository of the service is usual here:
        // nothing is said of it unless asked for.
        EXPECT_THAT(result.output, Not(HasSubstr("unable to get git repo")));
    }
}

// ACTIONS_STEP_DEBUG or ACTIONS_RUNNER_DEBUG set to true as a variable or a
// secret shows the debug messages of the steps.
TEST_F(RunCommandTest, DebugMessagesWhenAVariableOrSecretAsksForThem) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    // The step prints a ::debug:: workflow command, which is hidden unless debug output is asked
    // for.
    const std::string workflow = R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps: [{name: tell, run: 'echo "::debug::a debug message"'}]
)";
    // With no option the debug message stays hidden; each option below, on its own, must make it
    // show.
    EXPECT_THAT(run(workflow).output, Not(HasSubstr("a debug message")));
    // The secret case gives TRUE in upper case, so that spelling must count as true as well.
    for (const auto& option : std::vector<std::vector<std::string>>{{"--var", "ACTIONS_STEP_DEBUG=true"},
                                                                    {"--secret", "ACTIONS_RUNNER_DEBUG=TRUE"},
                                                                    {"--var", "ACTIONS_RUNNER_DEBUG=true"}}) {
        auto result = run(workflow, option);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_THAT(result.output, HasSubstr("a debug message")) << option[1];
    }
}

TEST_F(RunCommandTest, PlatformsJobSelectionAndFailures) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    const std::string workflow = R"(
on: push
jobs:
  mac:
    runs-on: macos-latest
    steps: [{run: echo on mac}]
  broken:
    runs-on: self-hosted
    steps: [{run: 'echo breaking; exit 4'}, {run: echo not reached}]
  after:
    needs: broken
    runs-on: self-hosted
    steps: [{run: echo after}]
  action:
    runs-on: self-hosted
    steps: [{uses: 'docker://alpine:3'}]
)";
    // Options may come before the workflow file; -P takes one mapping each.
    auto mappedOptions = options(workflow);
    // The arguments are replaced whole so that the -P options come before the workflow file;
    // options() is still called for writing workflow.yml and setting the environment. The mapping
    // for "other" names a label no job uses and must still be accepted.
    mappedOptions.args = {
        "run", "-P", "macos-latest=-self-hosted", "-P", "other=-self-hosted", dir_.File("workflow.yml"), "--job",
        "mac", "-C", dir_.Path().string()};
    auto mapped = skerrow::testing::RunProcess(QUERN_BINARY, mappedOptions);
    EXPECT_EQ(mapped.status, 0) << mapped.output;
    // With --job mac only mac runs, so its label is printed unpadded and nothing of broken
    // appears.
    EXPECT_THAT(mapped.output, HasSubstr("[mac]   | on mac"));
    EXPECT_THAT(mapped.output, Not(HasSubstr("breaking")));

    // Mapping self-hosted to an empty value makes that label unsupported, so broken is skipped and
    // the run ends with status 0.
    auto unmapped = run(workflow, {"--job", "broken", "-P", "self-hosted="});
    EXPECT_EQ(unmapped.status, 0) << unmapped.output;
    EXPECT_THAT(unmapped.output, HasSubstr("Skipping unsupported platform -- Try running with `-P self-hosted=...`"));

    // The step's exit 4 ends the command with status 1, not 4, and the step after it is never
    // reached.
    auto failed = run(workflow, {"--job", "broken"});
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_THAT(failed.output, HasSubstr("[broken]   ❌  Failure - Main echo breaking; exit 4"));
    EXPECT_THAT(failed.output, HasSubstr("[broken] 🏁  Job failed"));
    EXPECT_THAT(failed.output, Not(HasSubstr("not reached")));

    // A job named with --job brings the jobs it needs.
    auto needed = run(workflow, {"--job", "after"});
    // Selecting after brings in broken, which fails, so after never prints and the status is 1;
    // mac is not brought in.
    EXPECT_EQ(needed.status, 1) << needed.output;
    EXPECT_THAT(needed.output, HasSubstr("[broken]   | breaking"));
    EXPECT_THAT(needed.output, Not(HasSubstr("| after")));  // its need failed
    EXPECT_THAT(needed.output, Not(HasSubstr("on mac")));

    // With every job selected, mac is skipped, broken fails, after does not run and the container
    // action's job fails on this platform, giving status 1.
    auto all = run(workflow);
    EXPECT_EQ(all.status, 1) << all.output;
    EXPECT_THAT(all.output, HasSubstr("docker://alpine:3"));
    EXPECT_THAT(all.output, HasSubstr("container actions cannot run on this platform"));
    EXPECT_THAT(all.output, Not(HasSubstr("| after")));
}

// Workflows that validate accepts but whose parts the engine cannot read:
// the job fails and says why, the other jobs run, the command ends with
// status 1 (it used to exit at once, printing nothing).
TEST_F(RunCommandTest, AJobThatCannotBeReadFailsAndSaysWhy) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    // reason ends with ": " because the message that follows it in the output is not fixed by this
    // test.
    struct Case {
        std::string name;
        std::string job;  // the job "odd", under jobs:
        std::string reason;
    };
    // In YAML single quotes '' stands for one quote character, so each fromJSON receives a quoted
    // JSON string; the value exists only once the expression is evaluated.
    const Case cases[] = {
        {"matrix include expression",
         "    runs-on: self-hosted\n    strategy: {matrix: {include: '${{ fromJSON(''[{\"x\":1}]'') }}'}}\n",
         "cannot read the strategy's matrix as map of key to list of values: "},
        {"runs-on group expression", "    runs-on: {group: '${{ fromJSON(''[\"a\"]'') }}'}\n",
         "cannot read the group of runs-on as text: "},
    };
    for (const auto& c : cases) {
        // fine has no needs, so it must run and print although odd fails.
        const auto workflow = "on: push\njobs:\n  odd:\n" + c.job +
                              "    steps: [{run: echo odd ran}]\n  fine:\n    runs-on: self-hosted\n"
                              "    steps: [{run: echo fine ran}]\n";
        dir_.Write("workflow.yml", workflow);
        // validate gets only the workflow path, without -C or the fixture's environment.
        ProcessOptions validate;
        validate.args = {"validate", dir_.File("workflow.yml")};
        auto validated = skerrow::testing::RunProcess(QUERN_BINARY, validate);
        EXPECT_EQ(validated.status, 0) << c.name << "\n" << validated.output;

        auto result = run(workflow);
        // Status 1 marks a failed job, unlike the status 2 given for bad input.
        EXPECT_EQ(result.status, 1) << c.name << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.reason)) << c.name;
        EXPECT_THAT(result.output, Not(HasSubstr("odd ran"))) << c.name;
        EXPECT_THAT(result.output, HasSubstr("fine ran")) << c.name;
    }
}

TEST_F(RunCommandTest, InputsAndSecretsReachTheSteps) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    // inputs are declared under workflow_dispatch, and the second step reads the TOKEN secret
    // through its step env.
    const std::string workflow = R"(
on:
  workflow_dispatch:
    inputs:
      who: {default: nobody}
      loud: {type: boolean}
jobs:
  greet:
    runs-on: linux
    steps:
      - run: echo hi ${{ inputs.who }} ${{ inputs.loud }} ${{ github.event_name }}
      - {run: 'echo "token $TOKEN"', env: {TOKEN: '${{ secrets.TOKEN }}'}}
)";
    // -e picks the event whose inputs are declared, -i gives input values, and -s TOKEN without a
    // value takes the secret from the environment variable of that name, set on the next line.
    auto opts = options(workflow, {"-e", "workflow_dispatch", "-i", "who=me", "-i", "loud=true", "-s", "TOKEN"});
    opts.env["TOKEN"] = "s3cr3t-value";
    auto given = skerrow::testing::RunProcess(QUERN_BINARY, opts);
    EXPECT_EQ(given.status, 0) << given.output;
    // loud, given as true, prints true, and github.event_name reflects the -e option.
    EXPECT_THAT(given.output, HasSubstr("[greet]   | hi me true workflow_dispatch"));
    EXPECT_THAT(given.output, HasSubstr("[greet]   | token ***"));
    // The secret is masked as *** and its raw value appears nowhere in the output.
    EXPECT_THAT(given.output, Not(HasSubstr("s3cr3t-value")));

    // Without -i, who falls back to its default nobody and the boolean loud, which has no default,
    // prints false; -s TOKEN=x gives the secret's value inline.
    auto defaults = run(workflow, {"-e", "workflow_dispatch", "-s", "TOKEN=x"});
    EXPECT_THAT(defaults.output, HasSubstr("[greet]   | hi nobody false workflow_dispatch"));
}

TEST_F(RunCommandTest, BadInputIsAUsageError) {
    // Each case is a workflow, extra arguments and a substring the error output must contain.
    const struct {
        std::string workflow;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"on: push\njobs:\n  a: {runs-on: linux, needs: b, steps: [{run: x}]}\n  b: {runs-on: linux, needs: a, steps: "
         "[{run: x}]}\n",
         {},
         "cycle"},
        {"on: push\njobs:\n  a: {runs-on: linux, steps: [{run: x}]}\n", {"--job", "nope"}, "job 'nope' not found"},
        {"on: push\njobs:\n  a: {runs-on: linux, steps: [{run: x}]}\n", {"-P", "nolabel"}, "expected NAME=VALUE"},
        {"jobs: [", {}, "workflow.yml"},
    };
    // The cases are a needs cycle, an unknown --job, a -P value without =, and YAML that cannot be
    // parsed, for which the message need only name the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto result = run(c.workflow, c.args);
        // Bad input ends with status 2, apart from the status 1 of a failed job.
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.message));
    }
}

TEST_F(RunCommandTest, AnInterruptCancelsTheJobButAlwaysStepsRun) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    Process quern(QUERN_BINARY, options(R"(
on: push
jobs:
  slow:
    runs-on: self-hosted
    steps:
      - {run: 'echo started; sleep 60'}
      - {run: echo skipped}
      - {if: always(), run: 'echo cleanup ${{ job.status }}'}
)"));
    // Waiting for the first step's output makes the signal arrive while sleep 60 is running.
    ASSERT_TRUE(quern.WaitForOutput("| started"));
    auto sent = std::chrono::steady_clock::now();
    // SIGINT is sent as CTRL+C would send it.
    quern.Signal(SIGINT);
    auto result = quern.Wait();
    // The 20 s bound, well under the 60 s sleep, shows the running step was stopped rather than
    // waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(20));
    EXPECT_EQ(result.status, 1) << result.output;
    // The always() step still runs and sees job.status as cancelled, while the plain second step
    // is skipped.
    EXPECT_THAT(result.output, HasSubstr("| cleanup cancelled"));
    EXPECT_THAT(result.output, Not(HasSubstr("| skipped")));
}

}  // namespace
}  // namespace quern::cli
