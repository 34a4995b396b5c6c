// Actions for the engine's tests: files written into a tree, git
// repositories made from a tree with the real git, and the actions toolkit
// (@actions/core from npm, installed by scripts/install-deps) that the
// JavaScript actions are written with.
//
//     REQUIRE_ACTIONS_TOOLKIT(toolkit);  // skips without node or the toolkit
//     WriteTree(dir, {{"action.yml", "..."}, {"index.js", "require('@actions/core')..."}});
//     auto commit = CommitTree(dir, "v1");
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/host_programs.h"
#include "support/process.h"

namespace quern::runner::testing {

// The directory whose node_modules holds @actions/core, when installed.
inline std::optional<std::string> ActionsToolkit() {
    std::string modules = std::string(SKERROW_FIXTURES_DIR) + "/actions-toolkit/node_modules";
    if (!std::filesystem::exists(modules + "/@actions/core/package.json")) return std::nullopt;
    return modules;
}

// Writes each file (name relative to dir, parents made); a value that
// begins with "->" makes a symbolic link to the rest.
inline void WriteTree(const std::filesystem::path& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, body] : files) {
        auto path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        if (body.starts_with("->")) {
            std::filesystem::remove(path);
            std::filesystem::create_symlink(body.substr(2), path);
            continue;
        }
        std::ofstream(path, std::ios::binary) << body;
    }
}

// Runs git in dir; the test fails when git does.
inline std::string Git(const std::filesystem::path& dir, std::vector<std::string> args) {
    skerrow::testing::ProcessOptions options;
    options.args = std::move(args);
    options.workingDirectory = dir.string();
    options.env = {{"GIT_AUTHOR_NAME", "t"},     {"GIT_AUTHOR_EMAIL", "t@example.com"},
                   {"GIT_COMMITTER_NAME", "t"},  {"GIT_COMMITTER_EMAIL", "t@example.com"},
                   {"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir.string()}};
    auto result = skerrow::testing::RunProcess("/usr/bin/env", [&] {
        options.args.insert(options.args.begin(), "git");
        return options;
    }());
    EXPECT_EQ(result.status, 0) << result.output;
    auto output = result.output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Commits everything in dir (a repository is made on first use) on the
// branch main and tags it; returns the commit id.
inline std::string CommitTree(const std::filesystem::path& dir, const std::string& tag) {
    if (!std::filesystem::exists(dir / ".git")) Git(dir, {"init", "-q", "-b", "main"});
    Git(dir, {"add", "-A"});
    Git(dir, {"commit", "-q", "--allow-empty", "-m", tag});
    Git(dir, {"tag", "-f", tag});
    return Git(dir, {"rev-parse", "HEAD"});
}

}  // namespace quern::runner::testing

// Declares std::string var, the toolkit's node_modules, or skips the test
// when node or the toolkit is missing.
#define REQUIRE_ACTIONS_TOOLKIT(var)                                                                    \
    REQUIRE_HOST_PROGRAM(var##Node, "node");                                                            \
    auto var##Found = ::quern::runner::testing::ActionsToolkit();                                       \
    if (!var##Found) GTEST_SKIP() << "the actions toolkit is not installed (run scripts/install-deps)"; \
    const std::string var = *var##Found
