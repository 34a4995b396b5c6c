/*
 * Tests Step in four areas: its type chosen from run and uses, and its shell command template
 * chosen from the step's and the workflow's shell. It also covers the environment built from env
 * plus with inputs, and the display name that String picks.
 */
#include "quern/model/step.h"

#include <gtest/gtest.h>

#include "quern/model/decode_support.h"

namespace quern::model {
namespace {

using testing::FromYAML;

TEST(StepTest, TypeFollowsRunAndUses) {
    const struct {
        std::string run, uses;
        StepType want;
    } cases[] = {
        {"echo", "", StepType::Run},
        {"echo", "actions/checkout@v4", StepType::Invalid},
        {"", "", StepType::Invalid},
        {"", "docker://alpine", StepType::Docker},
        {"", "./.github/workflows/x.yml", StepType::LocalReusableWorkflow},
        {"", "./.github/workflows/x.yaml", StepType::LocalReusableWorkflow},
        {"", "org/repo/.github/workflows/x.yml@main", StepType::RemoteReusableWorkflow},
        {"", "org/repo/.github/workflows/x.yml", StepType::RemoteAction},
        {"", "./action", StepType::LocalAction},
        {"", "./.github/workflows/x.yml@v1", StepType::LocalAction},
        {"", "org/action@v1", StepType::RemoteAction},
    };
    for (const auto& c : cases) {
        Step step;
        step.Run = c.run;
        step.Uses = c.uses;
        EXPECT_EQ(step.Type(), c.want) << c.run << "|" << c.uses;
    }
    EXPECT_EQ(String(StepType::RemoteReusableWorkflow), "remote-reusable-workflow");
    // A value outside the enum prints as "unknown".
    EXPECT_EQ(String(static_cast<StepType>(7)), "unknown");
}

// With no shell, bash -e is used. The --noprofile --norc -o pipefail form appears only when both
// shell and workflow shell are bash. A shell text that already holds {0} is used as the template
// unchanged.
TEST(StepTest, ShellCommandTemplates) {
    const struct {
        std::string shell, workflowShell, want;
    } cases[] = {
        {"", "", "bash -e {0}"},
        {"bash", "", "bash -e {0}"},
        {"bash", "bash", "bash --noprofile --norc -e -o pipefail {0}"},
        {"pwsh", "", "pwsh -command . '{0}'"},
        {"python", "", "python {0}"},
        {"sh", "sh", "sh -e {0}"},
        {"cmd", "", "cmd /D /E:ON /V:OFF /S /C \"CALL \"{0}\"\""},
        {"powershell", "", "powershell -command . '{0}'"},
        {"msys2 {0}", "msys2 {0}", "msys2 {0}"},
    };
    for (const auto& c : cases) {
        Step step;
        step.WorkflowShell = c.workflowShell;
        step.Shell = c.shell;
        EXPECT_EQ(step.ShellCommand(), c.want) << c.shell;
    }
}

TEST(StepTest, EnvironmentAndInputs) {
    // Each with key becomes INPUT_ plus the key uppercased, with "." and the non-ASCII letter
    // turned into one "_" each while "-" is kept. The with value wins over an env entry of the
    // same name, as INPUT_X shows.
    auto step = FromYAML<Step>(
        "env: {A: 1, INPUT_X: from-env}\nwith: {my-input: v1, a.b: v2, x: from-with, caf\xc3\xa9: v3}\n");
    EXPECT_EQ(step.GetEnv(), (std::map<std::string, std::string>{{"A", "1"},
                                                                 {"INPUT_A_B", "v2"},
                                                                 {"INPUT_CAF_", "v3"},
                                                                 {"INPUT_MY-INPUT", "v1"},
                                                                 {"INPUT_X", "from-with"}}));
    // An env that is no mapping (an expression) gives no variables.
    EXPECT_TRUE(FromYAML<Step>("env: ${{ matrix.env }}").Environment().empty());

    // String prefers name, then uses, then run, then id.
    EXPECT_EQ(FromYAML<Step>("{name: n, uses: u, run: r, id: i}").String(), "n");
    EXPECT_EQ(FromYAML<Step>("{uses: u, run: r, id: i}").String(), "u");
    EXPECT_EQ(FromYAML<Step>("{run: r, id: i}").String(), "r");
    EXPECT_EQ(FromYAML<Step>("{id: i}").String(), "i");
}

}  // namespace
}  // namespace quern::model
