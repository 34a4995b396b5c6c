// `quern run` over a workflow of the usual shape: a checkout of its own
// repository, a local composite action and a remote JavaScript action
// fetched from a server given on the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quern/runner/action/action_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quern::cli {
namespace {

using quern::runner::testing::CommitTree;
using quern::runner::testing::WriteTree;
using ::testing::HasSubstr;
using ::testing::Not;

// The server directory holds the remote action's repository, committed with the name v1 that the
// workflow's uses: names; the workspace holds the local composite action and the workflow; the
// cache directory receives the fetched action.
TEST(RunActionsTest, CheckoutLocalCompositeAndRemoteJavaScriptActionRunEndToEnd) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    // toolkit is passed to the run through the --env NODE_PATH option below, which lets index.js
    // require '@actions/core'.
    REQUIRE_ACTIONS_TOOLKIT(toolkit);
    skerrow::testing::TempDir workspace;
    skerrow::testing::TempDir server;
    skerrow::testing::TempDir cache;
    WriteTree(server.Path() / "owner/js-action", {{"action.yml", R"(
inputs:
  token: {description: the token, default: "${{ github.token }}"}
outputs:
  length: {description: the token's length}
runs: {using: node20, main: index.js}
)"},
                                                  {"index.js", R"(
const core = require('@actions/core');
const token = core.getInput('token');
console.log(`token ${token}`);
core.setOutput('length', String(token.length));
)"}});
    CommitTree(server.Path() / "owner/js-action", "v1");
    WriteTree(workspace.Path(), {{"data.txt", "from the workspace\n"},
                                 {".github/actions/greet/action.yml", R"yaml(
inputs: {who: {description: who}}
outputs: {greeting: {description: g, value: "${{ steps.say.outputs.text }}"}}
runs:
  using: composite
  steps:
    - id: say
      run: echo "text=hello ${{ inputs.who }} $(cat data.txt)" >> "$GITHUB_OUTPUT"
      shell: bash
)yaml"},
                                 {"workflow.yml", R"(
on: push
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - id: local
        uses: ./.github/actions/greet
        with: {who: quern}
      - id: remote
        uses: owner/js-action@v1
      - run: echo "local=${{ steps.local.outputs.greeting }} remote=${{ steps.remote.outputs.length }} server=${{ github.server_url }}"
)"}});
    skerrow::testing::ProcessOptions options;
    const auto serverURL = "file://" + server.Path().string();
    options.args = {"run",
                    workspace.File("workflow.yml"),
                    "-C",
                    workspace.Path().string(),
                    "--server-url",
                    serverURL,
                    "--action-cache-dir",
                    cache.Path().string(),
                    "--env",
                    "NODE_PATH=" + toolkit};
    // GITHUB_TOKEN becomes github.token, the default of the action's token input since the
    // workflow gives none; XDG_CACHE_HOME keeps the engine's own cache inside the temporary
    // directory.
    options.env = {{"GITHUB_TOKEN", "tok-12345"}, {"XDG_CACHE_HOME", cache.File("xdg")}};
    // CLICOLOR_FORCE is removed so the output can be matched as plain text.
    options.unsetEnv = {"CLICOLOR_FORCE"};
    auto result = skerrow::testing::RunProcess(QUERN_BINARY, options);
    EXPECT_EQ(result.status, 0) << result.output;
    // The token is masked as *** in the action's console.log line, and its raw value must appear
    // nowhere in the output.
    EXPECT_THAT(result.output, HasSubstr("| token ***"));
    EXPECT_THAT(result.output, Not(HasSubstr("tok-12345")));
    // remote=9 is the length of tok-12345 (9 characters), which index.js computed from the
    // defaulted input; "hello quern from the workspace" joins the with: input and data.txt, read
    // by the composite step from the workspace.
    EXPECT_THAT(result.output, HasSubstr("| local=hello quern from the workspace remote=9 server=" + serverURL));
    // The fetched action is kept in the cache directory as owner and repository joined by a dash,
    // with a .git suffix.
    EXPECT_TRUE(std::filesystem::is_directory(cache.Path() / "owner-js-action.git"));
}

}  // namespace
}  // namespace quern::cli
