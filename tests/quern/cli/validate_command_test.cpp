// `quern validate`, run as a program over files in a fresh directory.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace quern::cli {
namespace {

using skerrow::testing::ProcessOptions;
using skerrow::testing::RunProcess;
using skerrow::testing::TempDir;

// Holds the exit status and the output together, so one EXPECT_EQ compares both and a failure
// shows both.
struct Outcome {
    int status;
    std::string output;
    bool operator==(const Outcome&) const = default;
};

// Gives gtest a printable form for failed comparisons: the status on one line, then the output.
std::ostream& operator<<(std::ostream& out, const Outcome& o) { return out << o.status << "\n" << o.output; }

// Runs the binary inside the temporary directory, so relative names in args resolve there and
// reported places start with the name exactly as given.
Outcome validate(const TempDir& dir, std::vector<std::string> args) {
    ProcessOptions options;
    options.args = {"validate"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.workingDirectory = dir.Path().string();
    auto result = RunProcess(QUERN_BINARY, options);
    return {result.status, result.output};
}

// A valid workflow with a matrix and an expression that reads matrix.os. It must pass with empty
// output, and the second test reuses it.
constexpr std::string_view kWorkflow = R"(on: push
jobs:
  build:
    runs-on: ubuntu-latest
    strategy:
      matrix: {os: [a, b]}
    steps:
      - uses: actions/checkout@v4
      - run: echo ${{ matrix.os }}
)";

// Files named action.yml or action.yaml are checked as action manifests and other names as
// workflows, as the manifest cases show.
TEST(ValidateCommandTest, ReportsEachProblemWithItsPlace) {
    // name labels a failure, file is both the written name and the argument, and want is the exact
    // expected output, empty when the file is valid.
    const struct {
        std::string name, file, content, want;
    } cases[] = {
        {"valid workflow", "ci.yml", std::string(kWorkflow), ""},
        {"two run keys", "dup.yml",
         "on: push\njobs:\n  a:\n    runs-on: x\n    steps:\n      - run: echo 1\n        run: echo 2\n",
         "dup.yml:7:9: 'run' is already defined\n"},
        {"bad expression", "expr.yml",
         "on: push\njobs:\n  a:\n    runs-on: x\n    if: foo.bar\n    steps: [{run: 'echo ${{ contains(1) }}'}]\n",
         "expr.yml:5:9: Unrecognized named-value: 'foo'\n"
         "expr.yml:6:19: Too few parameters supplied: 'contains'\n"},
        {"syntax", "tab.yml", "on: push\njobs:\n\ta: {}\n",
         "tab.yml:3:1: found character that cannot start any token (while scanning for the next token at line 3, "
         "column 1)\n"},
        {"unclosed quote", "quote.yml", "on: push\nname: 'x\n",
         "quote.yml:3:1: found unexpected end of stream (while scanning a quoted scalar at line 2, column 7)\n"},
        {"alias cycle", "cycle.yml", "on: push\njobs: &j {a: *j}\n", "cycle.yml:2:14: circular alias\n"},
        {"not a mapping", "list.yml", "[on, jobs]\n", "list.yml:1:1: A sequence was not expected\n"},
        {"empty", "empty.yml", "", "empty.yml:1:1: yaml: no document\n"},
        {"invalid called workflow", "call.yml", "on: push\njobs:\n  a:\n    uses: org/x.yml\n",
         "call.yml:3:3: `uses` key references invalid workflow path 'org/x.yml'. Must start with './' if it's a "
         "local workflow, or must start with '<org>/<repo>/' and include an '@' if it's a remote workflow\n"},
        {"matrix exclude", "matrix.yml",
         "on: push\njobs:\n  a:\n    runs-on: x\n    strategy:\n      matrix: {os: [a], exclude: [{osx: a}]}\n"
         "    steps: [{run: echo}]\n",
         "matrix.yml:6:15: the workflow is not valid. Matrix exclude key \"osx\" does not match any key within the "
         "matrix\n"},
        {"action manifest by name", "action.yml", "runs:\n  using: Docker://x\n  image: y\n",
         "action.yml:2:10: the runs.using key in action.yml must be one of: [composite docker node<node version "
         "like 12, 16, 20, 24 or later>], got docker://x\n"},
        {"composite step without shell", "action.yaml", "runs:\n  using: composite\n  steps:\n    - run: echo\n",
         "action.yaml:4:7: Required property is missing: shell\n"},
        // The service's parser reports each problem once, at the innermost
        // node that is wrong.
        {"a sequence for a text", "seq.yml", "on: push\njobs:\n  a:\n    runs-on: x\n    steps:\n      - run: [a]\n",
         "seq.yml:6:14: A sequence was not expected\n"},
        {"a text for a number", "minutes.yml",
         "on: push\njobs:\n  a:\n    runs-on: x\n    timeout-minutes: soon\n    steps: [{run: echo}]\n",
         "minutes.yml:5:22: Unexpected value 'soon'\n"},
        {"a text for the jobs", "jobs.yml", "on: push\njobs: build\n", "jobs.yml:2:7: Unexpected value 'build'\n"},
        {"missing runs-on", "runs-on.yml", "on: push\njobs:\n  a:\n    steps: [{run: echo}]\n",
         "runs-on.yml:4:5: Required property is missing: runs-on\n"},
        {"step without run or uses", "step.yml",
         "on: push\njobs:\n  a:\n    runs-on: x\n    steps:\n      - name: x\n        with: {a: b}\n",
         "step.yml:6:9: Required property is missing: uses\n"},
        {"unknown function", "function.yml",
         "on: push\njobs:\n  a:\n    runs-on: x\n    if: nope()\n    steps: [{run: echo}]\n",
         "function.yml:5:9: Unrecognized function: 'nope'\n"},
        {"the workflow's own repository", "own.yml",
         "on: push\njobs:\n  docs:\n    uses: $/.github/workflows/docs.yml\n    with: {tag: v1}\n", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.Write(c.file, c.content);
        EXPECT_EQ(validate(dir, {c.file}), (Outcome{c.want.empty() ? 0 : 1, c.want})) << c.name;
    }
}

// Several files in one call, the --strict switch, the --action switch that overrides the
// name-based choice, and the exit statuses for an unreadable file and for no files.
TEST(ValidateCommandTest, ManyFilesStrictModeAndTheActionFlag) {
    TempDir dir;
    dir.Write("ok.yml", std::string(kWorkflow));
    dir.Write("no-on.yml", "jobs:\n  a: {runs-on: x, steps: [{run: echo}]}\n");
    dir.Write("manifest.yml", "name: x\nruns: {using: node20, main: index.js}\n");

    // Without --strict, a workflow that lacks its trigger key passes. With --strict, the same file
    // is reported at 1:1 and the status becomes 1.
    EXPECT_EQ(validate(dir, {"ok.yml", "no-on.yml"}), (Outcome{0, ""}));
    EXPECT_EQ(validate(dir, {"--strict", "ok.yml", "no-on.yml"}),
              (Outcome{1, "no-on.yml:1:1: Required property is missing: on\n"}));
    // Read as a workflow, a manifest lacks jobs; as a manifest it is fine.
    EXPECT_EQ(validate(dir, {"manifest.yml"}), (Outcome{1,
                                                        "manifest.yml:1:1: Required property is missing: jobs\n"
                                                        "manifest.yml:2:1: Unexpected value 'runs'\n"}));
    // --action makes the file read as a manifest even though its name is not action.yml.
    EXPECT_EQ(validate(dir, {"--action", "manifest.yml"}), (Outcome{0, ""}));

    // Triggers are checked in strict mode, each problem once at its place.
    dir.Write("spelling.yml",
              "on:\n  push:\n    branches: [main]\n  pull_request:\n    tags-ignore: ['v*']\njobs:\n  a:\n"
              "    runs-on: x\n    steps: [{run: echo}]\n");
    dir.Write("release.yml", "on:\n  create:\n    tags: [v*]\njobs:\n  a:\n    runs-on: x\n    steps: [{run: echo}]\n");
    // The problems appear in the order the files are given here, each at the line and column of
    // the offending key.
    EXPECT_EQ(validate(dir, {"--strict", "spelling.yml", "release.yml"}),
              (Outcome{1,
                       "spelling.yml:5:5: Unexpected value 'tags-ignore'\n"
                       "release.yml:3:5: A mapping was not expected\n"}));

    // A file that cannot be read makes the status 1, and its message starts with the name as
    // given.
    auto missing = validate(dir, {"ok.yml", "missing.yml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.output.starts_with("missing.yml: ")) << missing.output;
    // Calling with no file at all gives status 2, which keeps it apart from the status 1 of a
    // failed check.
    EXPECT_EQ(validate(dir, {}).status, 2);
}

}  // namespace
}  // namespace quern::cli
