// The skerrow binary's command line, run for real in a scratch directory.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/crypto_rsa.h"
#include "common/version.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace skerrow {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;
using testing::TempDir;

// Each test gets a fresh TempDir as the working directory of the real skerrow binary, so settings
// and runner files written by one test never reach another.
class SkerrowTest : public ::testing::Test {
protected:
    // Runs the binary with args in the scratch directory, passing env and optional standard input
    // to RunProcess; the result holds the exit status and the captured output that the tests
    // search.
    ProcessResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                      std::optional<std::string> input = std::nullopt) {
        ProcessOptions options;
        options.args = std::move(args);
        options.workingDirectory = dir_.Path().string();
        options.env = std::move(env);
        options.input = std::move(input);
        // The runner's own stand-ins must not leak in from whoever runs the tests.
        for (const char* name : {"ACTIONS_RUNNER_INPUT_JITCONFIG", "ACTIONS_RUNNER_INPUT_LOCAL",
                                 "ACTIONS_RUNNER_INPUT_URL", "ACTIONS_RUNNER_INPUT_TOKEN"}) {
            // Only names the test did not set itself are unset, so a test that passes
            // ACTIONS_RUNNER_INPUT_JITCONFIG or ACTIONS_RUNNER_INPUT_LOCAL in env still has it
            // seen by the binary.
            if (!options.env.contains(name)) options.unsetEnv.push_back(name);
        }
        return RunProcess(SKERROW_BINARY, options);
    }

    // A settings file with one runner whose key is real.
    void WriteConfiguredSettings() {
        // Static, so the 2048-bit RSA key is generated at most once per test binary and every call
        // writes the same key, base64 of its PKCS#1 DER form.
        static const std::string key = common::Base64Encode(*common::RsaPrivateKey::Generate(2048)->MarshalPKCS1DER());
        // The JSON is joined from two raw strings around the key: one instance with pool 1, a
        // registration URL and agent name r1.
        dir_.Write("settings.json", R"({"Instances": [{"PoolID": 1, "RegistrationURL": "https://example.com/o",
            "Agent": {"Name": "r1"}, "Key": ")" +
                                        key + R"("}]})");
    }

    TempDir dir_;
};

// --version must print "skerrow version" followed by kVersion; each help case must exit 0 and
// contain every listed text, found by substring search so order and layout are free.
TEST_F(SkerrowTest, VersionAndHelp) {
    auto version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.output.find(fmt::format("skerrow version {}", common::kVersion)), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {{"--help"}, {"configure", "Configure your self-hosted runner", "run", "remove", "worker", "svc"}},
        {{"run", "--help"},
         {"--once", "only execute one job and exit", "-t", "allocate a pty if possible", "--worker-args",
          "--jitconfig"}},
        {{"configure", "--help"},
         {"--url", "-l", "--labels", "--no-default-labels", "--runnergroup", "--print-jitconfig",
          "--save-actionsrunnerconfig", "--work", "_work"}},
        {{"remove", "--help"}, {"--force", "--local", "only delete the configuration"}},
        {{"svc", "--help"}, {"--env-file", ".env", "install", "Used as service entrypoint"}},
    };
    for (const auto& c : cases) {
        auto result = Run(c.args);
        EXPECT_EQ(result.status, 0) << c.args[0];
        for (const auto& text : c.texts) EXPECT_NE(result.output.find(text), std::string::npos) << text;
    }
}

// Every parse error exits with status 2 and starts its output with "rootCmd: "; for the last three
// cases only that prefix is fixed.
TEST_F(SkerrowTest, ParseErrorsPrintRootCmdAndEndWithUsageStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {{"run", "stray"}, "rootCmd: accepts at most 0 arg(s), received 1\n"},
        {{"remove", "a", "b"}, "rootCmd: accepts at most 0 arg(s), received 2\n"},
        {{"run", "--bogus"}, "rootCmd: unknown flag: --bogus\n"},
        {{"nosuch"}, "rootCmd: "},
        {{"configure", "--url"}, "rootCmd: "},
        {{"svc"}, "rootCmd: "},
    };
    for (const auto& c : cases) {
        auto result = Run(c.args);
        EXPECT_EQ(result.status, 2) << c.args[0] << " " << result.output;
        // Only the first c.output.size() characters are compared, so for "nosuch" just the 9
        // characters "rootCmd: " must match and the rest of the message may vary.
        EXPECT_EQ(result.output.substr(0, c.output.size()), c.output);
    }
}

// The scratch directory is empty, so no settings.json exists and run must fail with exactly this
// line.
TEST_F(SkerrowTest, RunWithoutSettingsAsksForConfiguration) {
    auto result = Run({"run"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "Error: please configure the runner\n");
}

// PoolID holds a string where a number is expected; run and remove must report the file as
// corrupted, and configure must fail rather than replace it.
TEST_F(SkerrowTest, CorruptSettingsStopRunAndRemoveAndAreNeverOverwritten) {
    const std::string corrupt = R"({"Instances": [{"PoolID": "one"}]})";
    dir_.Write("settings.json", corrupt);
    for (const auto& args : std::vector<std::vector<std::string>>{{"run"}, {"remove"}}) {
        auto result = Run(args);
        EXPECT_EQ(result.status, 1);
        // rfind with position 0 only matches at the start, so this checks the output begins with
        // the corruption message.
        EXPECT_EQ(result.output.rfind("settings.json is corrupted: ", 0), 0u) << result.output;
        EXPECT_NE(result.output.find(", please reconfigure the runner\n"), std::string::npos);
    }
    auto configure = Run({"configure", "--url", "https://example.com/o", "--token", "t"});
    EXPECT_EQ(configure.status, 1);
    EXPECT_EQ(configure.output.rfind("failed to configure: settings.json cannot be read", 0), 0u);
    // The file's bytes must still equal the corrupt text after the failed configure.
    EXPECT_EQ(dir_.Read("settings.json"), corrupt);
}

TEST_F(SkerrowTest, RunWithAKeyThatCannotBeDecodedFails) {
    // The key field holds a string the run cannot turn into a private key; only the "Error: "
    // prefix and status 1 are checked.
    dir_.Write("settings.json", R"({"Instances": [{"Key": "bm90IGEga2V5"}]})");
    auto result = Run({"run"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.rfind("Error: ", 0), 0u);
}

TEST_F(SkerrowTest, JitconfigStandInIsHonoured) {
    // No settings.json exists here, yet the failure names jitconfig, so the run took the
    // variable's value instead of asking for configuration.
    auto result = Run({"run"}, {{"ACTIONS_RUNNER_INPUT_JITCONFIG", "abc"}});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("jitconfig"), std::string::npos);
}

// Each case rewrites settings.json with a real key and the other six files as "{}", then every one
// of the seven must be gone, or every one still present, so a partial deletion fails.
TEST_F(SkerrowTest, RemoveLocalDeletesEveryLocalFile) {
    const char* files[] = {"settings.json",         "agent.json", "auth.json", "cred.pkcs1", ".runner", ".credentials",
                           ".credentials_rsaparams"};
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool removed;
    };
    const Case cases[] = {
        {{"remove", "--local"}, {}, true},
        {{"remove"}, {{"ACTIONS_RUNNER_INPUT_LOCAL", "yes"}}, true},
        // neither true nor false: the option keeps its default and the service would be asked
        {{"remove"}, {{"ACTIONS_RUNNER_INPUT_LOCAL", "maybe"}}, false},
    };
    for (const auto& c : cases) {
        WriteConfiguredSettings();
        for (const char* name : files) {
            if (std::string(name) != "settings.json") dir_.Write(name, "{}");
        }
        auto result = Run(c.args, c.env);
        // Exists must equal !c.removed for each file, e.g. in the "maybe" case all seven files
        // must survive.
        for (const char* name : files) EXPECT_EQ(dir_.Exists(name), !c.removed) << name;
        if (c.removed) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.output, "success\n");
        } else {
            // When removal is not local the binary needs a registration token, which none of these
            // cases gives, so it ends with status 1.
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.output.find("failed to remove: no runner registration token provided"), std::string::npos)
                << result.output;
        }
    }
}

}  // namespace
}  // namespace skerrow
