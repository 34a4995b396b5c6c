// The host programs that steps run, started the way the engine starts them.
#include <gtest/gtest.h>

#include "common/env.h"
#include "quern/host/host_environment.h"
#include "support/host_programs.h"
#include "support/temp_dir.h"

namespace quern::host {
namespace {

using common::Context;
using common::Status;

// program is the name required on the host, command is what Exec runs, and output is the exact
// text expected.
struct ProgramCase {
    std::string program;
    std::vector<std::string> command;
    std::string output;  // empty: the program's own full path
};

class HostProgramsTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(HostProgramsTest, RunsWithTheStepsEnvironment) {
    const auto& c = GetParam();
    REQUIRE_HOST_PROGRAM(program, c.program);
    skerrow::testing::TempDir dir;
    auto host = std::make_shared<HostEnvironment>();
    // Path is the temporary directory, so each program starts there.
    host->Path = dir.Path().string();
    std::string output;
    host->StdOut = [&](std::string_view bytes) {
        output.append(bytes);
        return Status{};
    };
    // The step gets the test's PATH so every program can be found, HOME only if it is set, and
    // STEP_VALUE, which the program must echo back from the environment Exec was given.
    EnvMap env{{"PATH", common::LookupEnv("PATH").value_or("")}, {"STEP_VALUE", "from the step"}};
    if (auto home = common::LookupEnv("HOME")) env["HOME"] = *home;
    auto status = host->Exec(c.command, env, "", "")(Context::Background());
    ASSERT_TRUE(status) << status.error().Message() << "\n" << output;
    // An empty expectation only checks that the output starts with "/", because node's path
    // differs from host to host.
    if (c.output.empty()) EXPECT_TRUE(output.starts_with("/")) << output;
    else EXPECT_EQ(output, c.output);
}

// bash runs with --noprofile and --norc so no startup file adds output; sh is named by absolute
// path, which is used as given and not searched in PATH.
INSTANTIATE_TEST_SUITE_P(
    Programs, HostProgramsTest,
    ::testing::Values(
        ProgramCase{"bash",
                    {"bash", "--noprofile", "--norc", "-e", "-o", "pipefail", "-c", "echo \"$STEP_VALUE\""},
                    "from the step\n"},
        ProgramCase{"sh", {"/bin/sh", "-c", "echo \"$STEP_VALUE\""}, "from the step\n"},
        ProgramCase{"python3", {"python3", "-c", "import os; print(os.environ['STEP_VALUE'])"}, "from the step\n"},
        ProgramCase{"node", {"node", "--no-warnings", "-e", "console.log(process.execPath)"}, ""}),
    [](const auto& info) { return info.param.program; });

}  // namespace
}  // namespace quern::host
