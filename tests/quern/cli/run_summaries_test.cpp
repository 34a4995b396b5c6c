// `quern run` shows the step summaries of each job: printed after the job,
// or written to a file per job with --summary-dir.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/host_programs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quern::cli {
namespace {

using skerrow::testing::ProcessOptions;
using skerrow::testing::ProcessResult;
using skerrow::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// The needs chain runs the jobs as build, other, silent. build writes two summary lines around a
// step that only prints, and its first line expands the secret passed by run. other has a display
// name containing a slash, and silent writes no summary, so each output rule is exercised.
constexpr std::string_view kWorkflow = R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - run: echo "## Build of $NAME" >> "$GITHUB_STEP_SUMMARY"
        env: {NAME: '${{ secrets.NAME }}'}
      - run: echo "quiet step"
      - run: printf -- '- tests passed\n' >> "$GITHUB_STEP_SUMMARY"
  other:
    name: other/job
    needs: build
    runs-on: self-hosted
    steps:
      - run: echo "other summary" >> "$GITHUB_STEP_SUMMARY"
  silent:
    needs: other
    runs-on: self-hosted
    steps: [{run: 'true'}]
)";

class RunSummariesTest : public ::testing::Test {
protected:
    // The workflow is rewritten on every call and extra flags are appended after the fixed ones.
    // The working directory and the cache both point into the temporary directory, and
    // CLICOLOR_FORCE is unset so that a value in the caller's environment cannot alter the output
    // being matched.
    ProcessResult run(std::vector<std::string> extra = {}) {
        dir_.Write("workflow.yml", std::string(kWorkflow));
        ProcessOptions options;
        options.args = {"run", dir_.File("workflow.yml"), "-C", dir_.Path().string(), "--secret", "NAME=s3cr3t"};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        options.env = {{"XDG_CACHE_HOME", dir_.File("cache")}};
        options.unsetEnv = {"CLICOLOR_FORCE"};
        return skerrow::testing::RunProcess(QUERN_BINARY, options);
    }

    TempDir dir_;
};

TEST_F(RunSummariesTest, EachJobsSummariesArePrintedAfterIt) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    auto result = run();
    ASSERT_EQ(result.status, 0) << result.output;
    // The secret appears masked as *** inside the summary, and the job's summary lines sit between
    // a start line and an end line.
    EXPECT_THAT(result.output, HasSubstr("=== Summary of job build ===\n## Build of ***\n- tests passed\n"
                                         "=== End of the summary of job build ===\n"));
    EXPECT_THAT(result.output, HasSubstr("=== Summary of job other/job ===\nother summary\n"));
    // A job whose steps write nothing to the summary file gets no section at all, and the secret's
    // value never appears in the output.
    EXPECT_THAT(result.output, Not(HasSubstr("Summary of job silent")));
    EXPECT_THAT(result.output, Not(HasSubstr("s3cr3t")));
    // Printed once the job has ended: after its last step's output.
    EXPECT_LT(result.output.find("quiet step"), result.output.find("=== Summary of job build"));
}

TEST_F(RunSummariesTest, SummaryDirGetsAFilePerJob) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    auto result = run({"--summary-dir", dir_.File("summaries")});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(dir_.Read("summaries/build.md"), "## Build of ***\n- tests passed\n");
    // The file is named after the display name with the slash replaced: other/job becomes
    // other_job.md.
    EXPECT_EQ(dir_.Read("summaries/other_job.md"), "other summary\n");
    EXPECT_FALSE(dir_.Exists("summaries/silent.md"));
    EXPECT_THAT(result.output, HasSubstr("The summary of job build is in " + dir_.File("summaries/build.md")));
    // With --summary-dir, summaries go only to the files; the output carries one pointer line per
    // file instead of the framed sections.
    EXPECT_THAT(result.output, Not(HasSubstr("=== Summary of job")));
}

}  // namespace
}  // namespace quern::cli
