// `quern run` over a repository's workflow folder: planning by event, jobs
// side by side as their needs allow, the plan listing, the matrix filter and
// reusable workflows, run as a program on real workflow files.
#include <csignal>
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quern/runner/action/action_fixture.h"
#include "support/host_programs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quern::cli {
namespace {

using quern::runner::testing::CommitTree;
using quern::runner::testing::WriteTree;
using skerrow::testing::ProcessOptions;
using skerrow::testing::ProcessResult;
using skerrow::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// A repository's workspace with its workflow folder; steps find the
// directory MARKS (outside the workspace) for files they share.
class RunPlanTest : public ::testing::Test {
protected:
    // No workflow path is given, so the run plans the workflow folder under the -C directory.
    // MARKS reaches steps through --env; GITHUB_TOKEN is unset so no token from the test's own
    // environment reaches the run. Extra arguments follow -C and --env.
    ProcessOptions options(std::vector<std::string> args) {
        ProcessOptions options;
        options.args = {"run", "-C", repo_.Path().string(), "--env", "MARKS=" + marks_.Path().string()};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"XDG_CACHE_HOME", marks_.File("cache")}};
        options.unsetEnv = {"CLICOLOR_FORCE", "GITHUB_TOKEN"};
        return options;
    }
    // Runs the built binary to completion and returns its exit status and output.
    ProcessResult run(std::vector<std::string> args = {}) {
        return skerrow::testing::RunProcess(QUERN_BINARY, options(std::move(args)));
    }
    // Writes each file under .github/workflows/ of the repository; a name with a slash lands in a
    // subfolder.
    void workflows(const std::map<std::string, std::string>& files) {
        std::map<std::string, std::string> tree;
        for (const auto& [name, text] : files) tree[".github/workflows/" + name] = text;
        WriteTree(repo_.Path(), tree);
    }

    // The repository workspace passed with -C.
    TempDir repo_;
    // A directory outside the workspace, holding the files steps share, the engine cache and, in
    // one test, the action cache.
    TempDir marks_;
};

// The lines of output that contain text.
std::vector<std::string> linesWith(const std::string& output, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    // getline splits the output at newlines, and a line holding text twice is still listed once.
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// Whether a line labelled label (padded or not) shows text.
bool labelled(const std::string& output, const std::string& label, const std::string& text) {
    // "]   | " is what stands between a job's label and a step's output line; the label test
    // accepts "[label]" and the padded "[label " but not a longer label that merely begins with
    // label.
    for (const auto& line : linesWith(output, "]   | " + text)) {
        if (line.starts_with("[" + label + "]") || line.starts_with("[" + label + " ")) return true;
    }
    return false;
}

// A step that waits (up to 30 s) for the file MARKS/name, then says so.
std::string waitFor(const std::string& name) {
    // seq 300 with sleep 0.1 between tries gives the 30 s bound; the step ends with exit 0 once
    // the file exists and with exit 1, failing its job, if it never appears.
    return "for i in $(seq 300); do test -e \"$MARKS/" + name + "\" && echo saw " + name +
           " && exit 0; sleep 0.1; done; exit 1";
}

// A job starts as soon as the jobs it needs have finished, not when its
// whole stage before has: "slow" (stage 1) waits for a file that
// "quick-after" (stage 2, after "quick") writes. The combinations of a
// matrix run side by side (each waits for the other's file), unless
// max-parallel is 1 (then each is alone). Lines of jobs that run at once
// stay labelled with their job, padded to the longest label.
TEST_F(RunPlanTest, JobsRunSideBySideAsTheirNeedsAllow) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    workflows({{"ci.yml", R"(
on: push
jobs:
  slow:
    runs-on: self-hosted
    steps: [{run: ')" + waitFor("after") +
                              R"('}]
  quick:
    runs-on: self-hosted
    steps: [{run: echo quick}]
  quick-after:
    needs: quick
    runs-on: self-hosted
    steps: [{run: 'touch "$MARKS/after"'}]
  pair:
    runs-on: self-hosted
    strategy: {matrix: {n: [1, 2]}}
    steps:
      - run: touch "$MARKS/pair-${{ matrix.n }}"
      - run: ')" + waitFor("pair-2") +
                              R"('
        if: matrix.n == 1
      - run: ')" + waitFor("pair-1") +
                              R"('
        if: matrix.n == 2
  one-by-one:
    runs-on: self-hosted
    strategy: {max-parallel: 1, matrix: {n: [1, 2, 3]}}
    steps: [{run: 'test ! -e "$MARKS/busy" && touch "$MARKS/busy" && sleep 0.3 && rm "$MARKS/busy" && echo "cell ${{ matrix.n }} alone"'}]
)"}});
    // slow and the two pair cells each wait on a file another running job writes, so several slots
    // must be free at once for quick and then quick-after to run beside them.
    auto result = run({"--parallel", "4"});
    EXPECT_EQ(result.status, 0) << result.output;
    // The longest label, one-by-one-1, has 12 characters, so slow is padded with 8 spaces and
    // pair-1 with 6.
    EXPECT_THAT(result.output, HasSubstr("[slow        ]   | saw after"));
    EXPECT_THAT(result.output, HasSubstr("[pair-1      ]   | saw pair-2"));
    EXPECT_THAT(result.output, HasSubstr("[pair-2      ]   | saw pair-1"));
    // A cell's step fails if the busy file already exists, so each "alone" line shows that no
    // other cell of the job ran during its 0.3 s.
    for (const auto* cell : {"1", "2", "3"}) {
        EXPECT_THAT(result.output, HasSubstr(std::string("[one-by-one-") + cell + "]   | cell " + cell + " alone"));
    }
    // Every line is labelled, whatever ran beside it.
    for (const auto& line : linesWith(result.output, "   | ")) EXPECT_EQ(line.substr(0, 1), "[") << line;
}

// CTRL+C stops every running job; their always() steps still run.
TEST_F(RunPlanTest, AnInterruptStopsEveryRunningJob) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    workflows({{"ci.yml", R"(
on: push
jobs:
  one:
    runs-on: self-hosted
    steps:
      - {run: 'echo started; sleep 60'}
      - {if: always(), run: 'echo cleanup ${{ job.status }}'}
  two:
    runs-on: self-hosted
    steps:
      - {run: 'echo started; sleep 60'}
      - {if: always(), run: 'echo cleanup ${{ job.status }}'}
  later:
    needs: [one, two]
    runs-on: self-hosted
    steps: [{run: echo later}]
)"}});
    // --parallel 2 lets one and two run together, while later waits for both.
    skerrow::testing::Process quern(QUERN_BINARY, options({"--parallel", "2"}));
    // Labels are padded to 5, the length of later.
    ASSERT_TRUE(quern.WaitForOutput("[one  ]   | started"));
    ASSERT_TRUE(quern.WaitForOutput("[two  ]   | started"));
    // The signal is sent only once both jobs have printed started.
    quern.Signal(SIGINT);
    auto result = quern.Wait();
    EXPECT_EQ(result.status, 1) << result.output;
    // Each running job's always() step still runs and sees job.status as cancelled.
    EXPECT_THAT(result.output, HasSubstr("[one  ]   | cleanup cancelled"));
    EXPECT_THAT(result.output, HasSubstr("[two  ]   | cleanup cancelled"));
    // later never starts, because the jobs it needs were cancelled.
    EXPECT_THAT(result.output, Not(HasSubstr("| later")));
}

// The folder's workflows are planned for the event; the listing shows the
// plan without running it; the matrix filter and bad input.
TEST_F(RunPlanTest, TheWorkflowFolderPlannedByEvent) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    // README.md has neither a .yml nor a .yaml name and sub/ignored.yml lies in a subfolder, so
    // neither is planned.
    workflows({{"ci.yml", R"(
name: CI
on: [push, pull_request]
jobs:
  build:
    runs-on: self-hosted
    strategy: {matrix: {os: [a, b], v: [1, 2]}}
    steps: [{run: 'echo build ${{ matrix.os }}${{ matrix.v }}'}]
  deploy:
    needs: build
    if: github.event_name == 'push'
    runs-on: [self-hosted, macos-latest]
    steps: [{run: echo deploy}]
)"},
               {"other.yaml", "on: pull_request\njobs:\n  lint: {runs-on: linux, steps: [{run: echo lint}]}\n"},
               {"README.md", "not a workflow"},
               {"sub/ignored.yml", "on: push\njobs:\n  nested: {runs-on: linux, steps: [{run: echo nested}]}\n"}});

    // The default event push plans only ci.yml; --matrix os=a keeps two of build's four
    // combinations, and deploy is skipped because macos-latest is unmapped.
    auto push = run({"--matrix", "os=a"});
    EXPECT_EQ(push.status, 0) << push.output;
    EXPECT_THAT(push.output, HasSubstr("| build a1"));
    EXPECT_THAT(push.output, HasSubstr("| build a2"));
    EXPECT_THAT(push.output, Not(HasSubstr("| build b")));
    EXPECT_THAT(push.output, Not(HasSubstr("| lint")));
    EXPECT_THAT(push.output, Not(HasSubstr("nested")));

    // pull_request plans both files, so labels carry the workflow: CI from ci.yml's name: and the
    // file name other.yaml for the one without. The two filters leave one combination, os b with v
    // 2.
    auto pull = run({"-e", "pull_request", "--matrix", "os=b", "--matrix", "v=2"});
    EXPECT_EQ(pull.status, 0) << pull.output;
    EXPECT_TRUE(labelled(pull.output, "CI/build", "build b2")) << pull.output;
    EXPECT_TRUE(labelled(pull.output, "other.yaml/lint", "lint")) << pull.output;
    EXPECT_EQ(linesWith(pull.output, "| build ").size(), 1U) << pull.output;

    // --list prints the plan without running it. build's four combinations minus the two that os=a
    // leaves gives "2 left out", and deploy sits in stage 2 because it needs build.
    auto list = run({"--list", "--matrix", "os=a"});
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(list.output, R"(stage 1
  build  [ci.yml]
      matrix: 2 combination(s), 2 left out by --matrix
        map[os:a v:1]
        map[os:a v:2]
stage 2
  deploy  [ci.yml]
      needs: build
      if: github.event_name == 'push'
      skipped: runs-on macos-latest is not mapped to this machine (-P macos-latest=-self-hosted maps it)
)");
    // --job lint runs lint although its workflow is triggered only by pull_request and the event
    // is push.
    auto job = run({"--job", "lint"});
    EXPECT_EQ(job.status, 0) << job.output;
    EXPECT_THAT(job.output, HasSubstr("| lint"));
    EXPECT_THAT(job.output, Not(HasSubstr("| build")));

    // schedule triggers no workflow; the run still ends with status 0, and the message lists
    // ci.yml's events.
    auto none = run({"-e", "schedule"});
    EXPECT_EQ(none.status, 0) << none.output;
    EXPECT_THAT(none.output, HasSubstr("No job to run: no workflow in "));
    EXPECT_THAT(none.output, HasSubstr("is triggered by 'schedule' (its events: push, pull_request)"));
}

// Every case, whether from the workflow files or from the arguments, must end with status 2 and a
// message naming the problem.
TEST_F(RunPlanTest, BadInputIsAUsageError) {
    const struct {
        std::string name;
        std::map<std::string, std::string> files;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"cycle",
         {{"ci.yml",
           "on: push\njobs:\n  a: {runs-on: linux, needs: b, steps: [{run: x}]}\n  b: {runs-on: linux, "
           "needs: a, steps: [{run: x}]}\n"}},
         {},
         "unable to build dependency graph for ci.yml (ci.yml): jobs whose needs are in a cycle or not in the "
         "workflow: a needs [b], b needs [a]"},
        {"missing need",
         {{"ci.yml", "on: push\njobs:\n  a: {runs-on: linux, needs: ghost, steps: [{run: x}]}\n"}},
         {},
         "a needs [ghost]"},
        {"unknown job",
         {{"ci.yml", "on: push\njobs:\n  a: {runs-on: linux, steps: [{run: x}]}\n"}},
         {"--job", "nope"},
         "job 'nope' not found in "},
        {"bad job ID",
         {{"ci.yml", "on: push\njobs:\n  1a: {runs-on: linux, steps: [{run: x}]}\n"}},
         {},
         "Job name '1a' is invalid"},
        {"empty file", {{"ci.yml", ""}}, {}, "unable to read workflow 'ci.yml': file is empty"},
        {"missing path", {}, {"nowhere.yml"}, "nowhere.yml"},
        {"no workflow", {{"notes.txt", "x"}}, {}, "no workflow file (*.yml, *.yaml) in "},
    };
    // The workflow folder is removed and made again, so no file of an earlier case is left; the
    // "missing path" case writes nothing and names nowhere.yml as the workflow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(repo_.Path() / ".github");
        std::filesystem::create_directories(repo_.Path() / ".github/workflows");
        workflows(c.files);
        auto result = run(c.args);
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.message));
    }
}

// A caller hands a local reusable workflow inputs (given, defaulted, typed)
// and secrets (inherited or named); the workflow's outputs, from its jobs,
// become the calling job's; a matrix job calls it once per combination.
TEST_F(RunPlanTest, LocalReusableWorkflowsWithInputsSecretsAndOutputs) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    workflows({{"called.yml", R"(
on:
  workflow_call:
    inputs:
      who: {type: string, required: true}
      times: {type: number, default: 2}
      loud: {type: boolean, default: false}
    outputs:
      greeting: {value: '${{ jobs.second.outputs.text }}'}
      first: {value: '${{ jobs.first.result }}'}
    secrets:
      OTHER: {required: false}
jobs:
  first:
    runs-on: self-hosted
    outputs: {word: '${{ steps.w.outputs.word }}'}
    steps:
      - id: w
        run: echo "word=hello" >> "$GITHUB_OUTPUT"
      - run: 'echo "token ${{ secrets.TOKEN }} other ${{ secrets.OTHER }}"'
  second:
    needs: first
    runs-on: self-hosted
    outputs: {text: '${{ steps.t.outputs.text }}'}
    steps:
      - id: t
        run: echo "text=${{ needs.first.outputs.word }} ${{ inputs.who }} x${{ inputs.times }} loud=${{ inputs.loud }}" >> "$GITHUB_OUTPUT"
)"},
               {"ci.yml", R"yaml(
on: push
jobs:
  inherit:
    uses: ./.github/workflows/called.yml
    with: {who: '${{ github.event_name }}', loud: true}
    secrets: inherit
  named:
    uses: ./.github/workflows/called.yml
    strategy: {matrix: {n: [3, 4]}}
    with: {who: cell, times: '${{ matrix.n }}'}
    secrets: {OTHER: 'other-${{ secrets.TOKEN }}'}
  report:
    needs: [inherit, named]
    runs-on: self-hosted
    steps:
      - run: 'echo "inherit: ${{ needs.inherit.outputs.greeting }} (${{ needs.inherit.outputs.first }})"'
      - run: 'echo "named: ${{ needs.named.outputs.greeting }} ${{ needs.named.result }}"'
)yaml"}});
    // --parallel 2 lets the calls and their cells run side by side; TOKEN is the only secret
    // given.
    auto result = run({"--secret", "TOKEN=s3cr3t", "--parallel", "2"});
    EXPECT_EQ(result.status, 0) << result.output;
    // times falls back to its default 2, loud is given as true, who is github.event_name, and
    // (success) is the result of the called job first.
    EXPECT_THAT(result.output, HasSubstr("| inherit: hello push x2 loud=true (success)"));
    // The matrix call's greeting ends in x3 or x4 depending on which cell's output is kept, so
    // only the text up to x is matched.
    EXPECT_THAT(result.output, HasSubstr("| named: hello cell x"));
    // secrets: inherit passes TOKEN, masked, and leaves OTHER empty; the named call passes only
    // OTHER, built from TOKEN, so there TOKEN is empty and OTHER masked. Labels join the calling
    // job, numbered per cell, with the called job.
    EXPECT_TRUE(labelled(result.output, "inherit/first", "token *** other ")) << result.output;
    EXPECT_TRUE(labelled(result.output, "named-1/first", "token  other ***")) << result.output;
    EXPECT_TRUE(labelled(result.output, "named-2/first", "token  other ***")) << result.output;
    // No masked value appears in the output in its raw form.
    EXPECT_THAT(result.output, Not(HasSubstr("s3cr3t")));
}

// Calls that cannot run fail the calling job with a reason; the others of
// the plan go on.
TEST_F(RunPlanTest, ReusableWorkflowCallsThatFail) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    const std::string called = R"(
on:
  workflow_call:
    inputs:
      n: {type: number, required: true}
    secrets:
      key: {required: true}
      spare: {description: not needed}
jobs:
  inner:
    runs-on: self-hosted
    steps: [{run: 'echo inner ${{ inputs.n }}; test ${{ inputs.n }} != 13'}]
)";
    // uses and secrets carry defaults, so the cases that give only name, with, uses and message
    // get secrets {key: k}.
    const struct {
        std::string name;
        std::string with;
        std::string uses = "./.github/workflows/called.yml";
        std::string message;
        std::string secrets = "{key: k}";
    } cases[] = {
        {"a called job fails", "{n: 13}", "./.github/workflows/called.yml", "job 'inner' failed"},
        {"required input not given", "{}", "./.github/workflows/called.yml",
         "input 'n' is required by the called workflow 'called.yml' but not given"},
        {"input of the wrong type", "{n: many}", "./.github/workflows/called.yml",
         "input 'n' is of type number, but the caller gives a String"},
        {"input not declared", "{n: 1, m: 2}", "./.github/workflows/called.yml",
         "input 'm' is not defined in the called workflow 'called.yml'"},
        {"required secret not given", "{n: 1}", "./.github/workflows/called.yml",
         "secret 'key' is required by the called workflow 'called.yml' but not given", "{spare: s}"},
        {"secret not declared", "{n: 1}", "./.github/workflows/called.yml",
         "secret 'token' is not defined in the called workflow 'called.yml'", "{key: k, token: t}"},
        {"no workflow_call trigger", "{}", "./.github/workflows/plain.yml",
         "'./.github/workflows/plain.yml' is not a reusable workflow: its triggers (on:) lack workflow_call"},
        {"missing file", "{}", "./.github/workflows/absent.yml", "cannot read the called workflow"},
        {"calls nested too deep", "{}", "./.github/workflows/self.yml", "workflows nest at most 4 levels deep", "{}"},
        {"remote form", "{}", "owner/repo/ci.yml@main",
         "expected format {owner}/{repo}/.github/workflows/{filename}@{ref}. Actual 'owner/repo/ci.yml@main' "
         "Input "
         "string was not in a correct format"},
    };
    // self.yml calls itself, so nesting grows until the 4-level limit stops it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites every file, with ci.yml built from the case's uses, with and secrets.
        workflows({{"called.yml", called},
                   {"plain.yml", "on: push\njobs:\n  p: {runs-on: self-hosted, steps: [{run: echo plain}]}\n"},
                   {"self.yml", "on: workflow_call\njobs:\n  again: {uses: ./.github/workflows/self.yml}\n"},
                   {"ci.yml", "on: push\njobs:\n  call:\n    uses: " + c.uses + "\n    with: " + c.with +
                                  "\n    secrets: " + c.secrets +
                                  "\n  other: {runs-on: self-hosted, steps: [{run: echo other ran}]}\n"}});
        // --job call selects the calling job, so the run's status 1 comes from that call alone.
        auto result = run({"--job", "call"});
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.message));
        // The call's failure is reported as a failure of the calling job, whose label is not
        // padded.
        EXPECT_THAT(result.output, HasSubstr("[call] 🏁  Job failed")) << result.output;
    }
}

// A remote reusable workflow comes from its repository on the server,
// through the action cache, and a "./" call inside it names a workflow of
// that repository (the workspace has none); a ref that is not there fails
// the call.
TEST_F(RunPlanTest, RemoteReusableWorkflowsComeFromTheServer) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    REQUIRE_HOST_PROGRAM(git, "git");
    TempDir server;
    // outer.yml calls ./.github/workflows/build.yml, which must be found in owner/shared, since
    // the workspace has no such file.
    WriteTree(server.Path() / "owner/shared", {{".github/workflows/build.yml", R"(
on:
  workflow_call:
    inputs: {what: {type: string, default: everything}}
    outputs: {built: {value: '${{ jobs.make.outputs.built }}'}}
jobs:
  make:
    runs-on: self-hosted
    outputs: {built: '${{ steps.m.outputs.built }}'}
    steps: [{id: m, run: 'echo "built=${{ inputs.what }} at ${{ github.server_url }}" >> "$GITHUB_OUTPUT"'}]
)"},
                                               {".github/workflows/outer.yml", R"(
on:
  workflow_call:
    outputs: {built: {value: '${{ jobs.inner.outputs.built }}'}}
jobs:
  inner:
    uses: ./.github/workflows/build.yml
    with: {what: nested}
)"}});
    // Only v1 is committed, so the @v9 call cannot be fetched.
    CommitTree(server.Path() / "owner/shared", "v1");
    const auto serverURL = "file://" + server.Path().string();
    workflows({{"ci.yml", R"(
on: push
jobs:
  remote:
    uses: owner/shared/.github/workflows/build.yml@v1
    with: {what: docs}
  missing-ref:
    uses: owner/shared/.github/workflows/build.yml@v9
  missing-file:
    uses: owner/shared/.github/workflows/nothing.yml@v1
  nested:
    uses: owner/shared/.github/workflows/outer.yml@v1
  show:
    needs: [remote, nested]
    runs-on: self-hosted
    steps: [{run: 'echo "got ${{ needs.remote.outputs.built }}, ${{ needs.nested.outputs.built }}"'}]
)"}});
    // The action cache goes under marks_; the run ends with status 1 because missing-ref and
    // missing-file fail while remote, nested and show succeed.
    auto result = run({"--server-url", serverURL, "--action-cache-dir", marks_.File("actions")});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_THAT(result.output, HasSubstr("| got docs at " + serverURL + ", nested at " + serverURL));
    // A ref absent from the repository fails with the fetched URL and the version quoted.
    EXPECT_THAT(result.output, HasSubstr("failed to fetch \"" + serverURL + "/owner/shared\" version \"v9\""));
    EXPECT_THAT(result.output, HasSubstr("[missing-file] 🏁  Job failed"));
    EXPECT_THAT(result.output, HasSubstr(".github/workflows/nothing.yml is empty or not in owner/shared at v1"));
    // The repository is cached as owner and repository joined by a dash, with a .git suffix.
    EXPECT_TRUE(std::filesystem::is_directory(marks_.Path() / "actions/owner-shared.git"));
}

}  // namespace
}  // namespace quern::cli
