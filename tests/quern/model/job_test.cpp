/*
 * Checks Job: how its uses key sets the job type, and how loosely typed settings are decoded on
 * demand through accessors. It also checks what happens when one of those settings has the wrong
 * shape. Lenient accessors return an empty value and report the failure to a process-wide
 * decode-failure hook, strict ones return the error, and CheckFields collects every such error
 * before the job runs. HookRecorder replaces that hook for its lifetime and restores the previous
 * one. The log test redirects the default logger to see what the default hook writes.
 */
#include "quern/model/job.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "quern/model/decode_failure.h"
#include "quern/model/decode_support.h"

namespace quern::model {
namespace {

using testing::FromYAML;

// Collects what the decode-failure hook reports while it lives.
class HookRecorder {
public:
    HookRecorder() {
        // SetDecodeFailureHook returns the hook it replaced; that hook is kept so the destructor
        // can put it back.
        previous_ = SetDecodeFailureHook([this](std::string_view target, const common::Error& error,
                                                const common::yaml::Node&) {
            // Each report reads "target: message", where target describes the wanted shape, such
            // as "list of text".
            reports.push_back(std::string(target) + ": " + error.Message());
        });
    }
    ~HookRecorder() { SetDecodeFailureHook(std::move(previous_)); }

    std::vector<std::string> reports;

private:
    DecodeFailureHook previous_;
};

// Local workflows need a leading "./" and a .yml or .yaml file. Remote ones need org/repo/, a
// workflow file and an @ref. A missing @, a missing repo segment, a missing "./" or no file at all
// gives Invalid.
TEST(JobTest, TypeByUses) {
    const struct {
        std::string uses;
        JobType want;
    } cases[] = {
        {"", JobType::Default},
        {"./.github/workflows/build.yml", JobType::LocalReusableWorkflow},
        {"./ci/build.yaml", JobType::LocalReusableWorkflow},
        {"org/repo/.github/workflows/build.yml@main", JobType::RemoteReusableWorkflow},
        {"org/repo/build.yaml@v1", JobType::RemoteReusableWorkflow},
        {"org/repo/.github/workflows/build.yml", JobType::Invalid},
        {"org/build.yml@v1", JobType::Invalid},
        {".github/workflows/build.yml@v1", JobType::Invalid},
        {"org/repo@v1", JobType::Invalid},
    };
    for (const auto& c : cases) {
        Job job;
        job.Uses = c.uses;
        // Type pairs the type with an optional error, which is set exactly for the Invalid rows of
        // this table.
        auto [type, error] = job.Type();
        EXPECT_EQ(type, c.want) << c.uses;
        EXPECT_EQ(error.has_value(), c.want == JobType::Invalid) << c.uses;
    }
    Job invalid;
    invalid.Uses = "x.yml";
    EXPECT_EQ(invalid.Type().second->Message(),
              "`uses` key references invalid workflow path 'x.yml'. Must start with './' if it's a local workflow, "
              "or must start with '<org>/<repo>/' and include an '@' if it's a remote workflow");
    // Invalid prints as "unknown".
    EXPECT_EQ(String(JobType::Invalid), "unknown");
}

// Each setting accepts several shapes. needs can be a list or one string, and runs-on a string or
// a mapping whose labels and then group are joined. container can be an image text or a full
// mapping, and secrets can be "inherit" or a mapping. Env numbers come back as text, such as "1".
TEST(JobTest, LooselyTypedSettings) {
    auto job = FromYAML<Job>(
        "needs: [a, b]\nruns-on: {labels: [self-hosted, freebsd], group: big}\nenv: {A: x, N: 1}\n"
        "container: node:20\nsecrets: inherit\n");
    EXPECT_EQ(job.Needs(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(job.RunsOn(), (std::vector<std::string>{"self-hosted", "freebsd", "big"}));
    EXPECT_TRUE(job.CheckFields().empty());
    EXPECT_EQ(job.Environment(), (std::map<std::string, std::string>{{"A", "x"}, {"N", "1"}}));
    ASSERT_TRUE(job.Container());
    EXPECT_EQ(job.Container()->Image, "node:20");
    EXPECT_TRUE(job.InheritSecrets());
    EXPECT_FALSE(job.Secrets());

    auto other = FromYAML<Job>(
        "needs: a\nruns-on: ubuntu-latest\nenv: ${{ fromJSON(x) }}\n"
        "container: {image: pg, ports: [5432], env: {A: b}, credentials: {username: u}}\nsecrets: {token: x}\n");
    EXPECT_EQ(other.Needs(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(other.RunsOn(), (std::vector<std::string>{"ubuntu-latest"}));
    EXPECT_TRUE(other.CheckFields().empty());
    // An env written as an expression instead of a mapping gives no variables and reports no
    // problem.
    EXPECT_TRUE(other.Environment().empty());
    ASSERT_TRUE(other.Container());
    EXPECT_EQ(other.Container()->Ports, (std::vector<std::string>{"5432"}));
    EXPECT_EQ(other.Container()->Credentials.at("username"), "u");
    EXPECT_FALSE(other.InheritSecrets());
    EXPECT_EQ(other.Secrets(), (std::map<std::string, std::string>{{"token", "x"}}));

    auto none = FromYAML<Job>("steps: []\n");
    EXPECT_TRUE(none.Needs().empty());
    // RunsOn is a strict accessor returning a result, hence the dereference; with no runs-on it
    // holds an empty list.
    EXPECT_TRUE(none.RunsOn()->empty());
    EXPECT_FALSE(none.Container());
    // Matrix returns a result wrapping an optional: with no strategy it succeeds and holds no
    // matrix.
    ASSERT_TRUE(none.Matrix());
    EXPECT_FALSE(*none.Matrix());
}

// needs, env and container are lenient, so their three mismatches reach the hook and each accessor
// returns empty. The strict matrix accessor does not report.
TEST(JobTest, ShapeMismatchesGoToTheHook) {
    HookRecorder hook;
    auto job = FromYAML<Job>(
        "needs: [a, [b]]\nenv: {A: {nested: x}}\ncontainer: {ports: {a: b}}\n"
        "strategy: {matrix: {os: linux}}\n");
    EXPECT_TRUE(job.Needs().empty());
    EXPECT_TRUE(job.Environment().empty());
    EXPECT_FALSE(job.Container());
    ASSERT_EQ(hook.reports.size(), 3u);
    // Column 12 points at the inner [b] in "needs: [a, [b]]".
    EXPECT_EQ(hook.reports[0], "list of text: line 1, column 12: cannot decode !!seq as a string");
    // The strict accessors give their error instead.
    auto matrix = job.Matrix();
    ASSERT_FALSE(matrix);
    EXPECT_EQ(matrix.error().Message(),
              "cannot read the strategy's matrix as map of key to list of values: line 4, "
              "column 25: cannot decode !!str `linux` as a sequence");
    // The failing strict accessor left the report count at three.
    EXPECT_EQ(hook.reports.size(), 3u);
}

// Every part read on demand that has the wrong shape is found before the job
// runs, with what it is and where; runs-on is read strictly (it is read
// again after its expressions were evaluated).
TEST(JobTest, CheckFieldsNamesEveryUnreadablePart) {
    // A step with a name is reported by that name. Problems come back in field order: needs, the
    // runs-on labels, the runs-on group, env, container, secrets, matrix, then the steps. The
    // second step's env is a proper mapping and adds nothing.
    auto job = FromYAML<Job>(
        "needs: [a, [b]]\nruns-on: {labels: [x, {y: z}], group: [g]}\nenv: {A: {nested: x}}\n"
        "container: {ports: {a: b}}\nsecrets: {s: [1]}\nstrategy: {matrix: {include: '${{ x }}'}}\n"
        "steps: [{name: build, env: {B: [1]}}, {run: echo, env: {C: ok}}]\n");
    std::vector<std::string> found;
    for (const auto& problem : job.CheckFields()) found.push_back(problem.Error().Message());
    EXPECT_EQ(found, (std::vector<std::string>{
                         "cannot read needs as list of text: line 1, column 12: cannot decode !!seq as a string",
                         "cannot read the labels of runs-on as list of text: line 2, column 23: cannot decode !!map "
                         "as a string",
                         "cannot read the group of runs-on as text: line 2, column 39: cannot decode !!seq as a "
                         "string",
                         "cannot read env as map of text to text: line 3, column 10: cannot decode !!map as a string",
                         "cannot read container as ContainerSpec: line 4, column 20: cannot decode !!map as a "
                         "sequence",
                         "cannot read secrets as map of text to text: line 5, column 14: cannot decode !!seq as a "
                         "string",
                         "cannot read the strategy's matrix as map of key to list of values: line 6, column 30: "
                         "cannot decode !!str `${{ x }}` as a sequence",
                         "cannot read the env of step 'build' as map of text to text: line 7, column 32: cannot "
                         "decode !!seq as a string",
                     }));
    // The strict RunsOn stops at its first problem, the labels, and gives the same message
    // CheckFields listed.
    auto runsOn = job.RunsOn();
    ASSERT_FALSE(runsOn);
    EXPECT_EQ(runsOn.error().Message(), found[1]);
}

// The default hook logs the failure and the accessor goes on with its empty
// value: input never ends the process.
TEST(JobTest, TheDefaultHookLogsAnError) {
    std::string logged;
    // The previous output is saved and restored afterwards, so later tests log where they did
    // before.
    auto& log = common::log::Default();
    auto output = log.GetOutput();
    log.SetOutput([&logged](std::string_view bytes) { logged += bytes; });
    auto job = FromYAML<Job>("needs: [[a]]\n");
    EXPECT_TRUE(job.Needs().empty());
    log.SetOutput(output);
    EXPECT_NE(logged.find("level=error"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Failed to decode node sequence at line 1, column 8"), std::string::npos) << logged;
}

}  // namespace
}  // namespace quern::model
