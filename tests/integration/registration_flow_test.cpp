// configure and remove of the real skerrow binary against the real local
// Actions service.
#include <boost/json.hpp>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/stat.h>

#include "cli/settings_store.h"
#include "common/json.h"
#include "protocol/service_calls.h"
#include "protocol/token_exchange.h"
#include "protocol/vss_connection.h"
#include "registration/jit_config.h"
#include "support/devservice_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace skerrow {
namespace {

using testing::DevService;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::TempDir;

class RegistrationFlowTest : public ::testing::Test {
protected:
    // Runs the binary in the fixture's temporary directory, so every command reads and writes
    // settings.json and the legacy files there, and returns its exit status together with its
    // output.
    ProcessResult Skerrow(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        ProcessOptions options;
        options.args = std::move(args);
        options.workingDirectory = dir_.Path().string();
        options.env = std::move(env);
        // The binary also reads its inputs from these variables (run takes
        // ACTIONS_RUNNER_INPUT_JITCONFIG, for example), so a value left in the test's own
        // environment would change which URL, credentials or certificate check a command uses;
        // clearing them means only the arguments and env given here count.
        options.unsetEnv = {"ACTIONS_RUNNER_INPUT_URL", "ACTIONS_RUNNER_INPUT_TOKEN", "ACTIONS_RUNNER_INPUT_PAT",
                            "ACTIONS_RUNNER_INPUT_JITCONFIG", "SKIP_TLS_CERT_VALIDATION"};
        return testing::RunProcess(SKERROW_BINARY, options);
    }

    // Extra arguments go after --unattended, so a test can add --name, --labels, --replace or
    // output switches without repeating the URL and the fresh registration token.
    ProcessResult Configure(DevService& service, std::vector<std::string> extra = {},
                            std::map<std::string, std::string> env = {}) {
        std::vector<std::string> args = {
            "configure",   "--url", service.BaseURL() + "/owner/repo", "--token", service.RegistrationToken(),
            "--unattended"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Skerrow(args, std::move(env));
    }

    boost::json::array Runners(DevService& service) {
        return boost::json::parse(service.Admin("GET", "/_admin/runners")).at("runners").as_array();
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void. On a load failure it returns empty settings, so the caller's size or at()
    // checks fail next instead of reading a missing value.
    protocol::RunnerSettings Settings() {
        auto settings = cli::LoadConfiguration(dir_.Path().string());
        EXPECT_TRUE(settings) << settings.error().Message();
        return settings ? *settings : protocol::RunnerSettings{};
    }

    TempDir dir_;
};

TEST_F(RegistrationFlowTest, ConfigureInBothFlowsThenRemove) {
    // dir_ is shared by both passes while each gets a fresh service. The remove at the end of the
    // first pass deletes settings.json, so the second pass configures into a clean directory.
    for (bool v2 : {false, true}) {
        DevService service;
        service.Admin("PUT", "/_admin/config", v2 ? R"({"use_v2_flow": true})" : R"({"use_v2_flow": false})");
        auto configured = Configure(service, {"--name", "r1", "--labels", "gpu,big"});
        ASSERT_EQ(configured.status, 0) << configured.output;
        EXPECT_EQ(configured.output, "success\n");

        struct stat info {};
        ASSERT_EQ(::stat(dir_.File("settings.json").c_str(), &info), 0);
        // Only the owner's read and write bits may be set on the file that holds the runner's
        // credentials.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        auto settings = Settings();
        ASSERT_EQ(settings.Instances.size(), 1u);
        const auto& instance = settings.Instances[0];
        EXPECT_EQ(instance.Agent.Name, "r1");
        ASSERT_TRUE(instance.Auth);
        // Checks that the flow chosen through the service's admin config is the one stored in the
        // local auth settings.
        EXPECT_EQ(instance.Auth->UseV2FLow, v2);

        auto runners = Runners(service);
        ASSERT_EQ(runners.size(), 1u);
        EXPECT_EQ(runners[0].at("name"), "r1");
        // The ID stored locally must be the one the service assigned, so later calls made with
        // these settings address the same runner.
        EXPECT_EQ(runners[0].at("id").as_int64(), instance.Agent.ID);
        EXPECT_EQ(runners[0].at("flow"), v2 ? "runner-admin" : "classic");
        // The count includes the labels added when --no-default-labels is absent, not only gpu and
        // big.
        EXPECT_EQ(runners[0].at("labels").as_array().size(), 5u);

        auto removed = Skerrow({"remove", "--token", service.RemoveToken(), "--unattended"});
        ASSERT_EQ(removed.status, 0) << removed.output;
        EXPECT_FALSE(dir_.Exists("settings.json"));
        // A removed runner stays in the admin list and is only marked deleted, which is why the
        // list still has an element 0.
        EXPECT_TRUE(Runners(service)[0].at("deleted").as_bool());
    }
}

// configure whose settings cannot be written (the file size limit makes the
// write fail): the command fails, the runner it registered is removed again
// (or, when it cannot be, the output says how), and the legacy files stay.
TEST_F(RegistrationFlowTest, AFailedSaveFailsAndTakesTheRegistrationBack) {
    struct Case {
        std::string name;
        bool v2;
        std::vector<std::string> credentials;  // "{token}" stands for a fresh registration token
        bool removed;
    };
    // Only the last case expects the runner to stay registered; for it the test instead checks
    // that the output gives the URL and the --replace command to use.
    const Case cases[] = {
        {"classic", false, {"--token", "{token}"}, true},
        {"runner admin with a personal access token", true, {"--pat", "devservice-pat"}, true},
        {"runner admin with a registration token", true, {"--token", "{token}"}, false},
    };
    for (const auto& c : cases) {
        DevService service;
        service.Admin("PUT", "/_admin/config", c.v2 ? R"({"use_v2_flow": true})" : R"({"use_v2_flow": false})");
        // Written on each pass, so the test can show that a failed save leaves the legacy files in
        // place.
        for (const char* legacy : {"agent.json", "auth.json", "cred.pkcs1"}) dir_.Write(legacy, "old");

        ProcessOptions options;
        // With sh -c, the first word after the script becomes $0 and the rest become $@, so exec
        // "$0" "$@" replaces the shell with the binary and these arguments. Ignoring SIGXFSZ makes
        // a write past the ulimit -f size fail as an error the binary can report; without the trap
        // the signal would end the process.
        options.args = {"-c",
                        "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
                        SKERROW_BINARY,
                        "configure",
                        "--url",
                        service.BaseURL() + "/owner/repo",
                        "--unattended",
                        "--name",
                        "r1"};
        // Each "{token}" becomes a fresh registration token from this pass's service, and other
        // words are passed on unchanged.
        for (const auto& word : c.credentials)
            options.args.push_back(word == "{token}" ? service.RegistrationToken() : word);
        options.workingDirectory = dir_.Path().string();
        options.unsetEnv = {"ACTIONS_RUNNER_INPUT_TOKEN", "ACTIONS_RUNNER_INPUT_PAT", "SKIP_TLS_CERT_VALIDATION"};
        auto configured = testing::RunProcess("/bin/sh", options);

        EXPECT_EQ(configured.status, 1) << c.name << "\n" << configured.output;
        EXPECT_NE(configured.output.find("failed to configure: the settings cannot be saved: "), std::string::npos)
            << c.name << "\n"
            << configured.output;
        EXPECT_EQ(configured.output.find("success"), std::string::npos) << c.name;
        // The save fails as a whole, so no partial settings.json is left behind.
        EXPECT_FALSE(dir_.Exists("settings.json")) << c.name;
        for (const char* legacy : {"agent.json", "auth.json", "cred.pkcs1"}) {
            EXPECT_TRUE(dir_.Exists(legacy)) << c.name << ": " << legacy;
        }
        auto runners = Runners(service);
        ASSERT_EQ(runners.size(), 1u) << c.name;
        // Exactly one runner was registered in each case, and its deleted flag shows whether
        // configure took it back.
        EXPECT_EQ(runners[0].at("deleted").as_bool(), c.removed) << c.name << "\n" << configured.output;
        if (!c.removed) {
            EXPECT_NE(configured.output.find("stays registered at " + service.BaseURL() + "/owner/repo"),
                      std::string::npos)
                << configured.output;
            EXPECT_NE(configured.output.find("--name r1 --replace"), std::string::npos) << configured.output;
        }
    }
}

TEST_F(RegistrationFlowTest, LabelsWithoutTheDefaultOnes) {
    DevService service;
    auto configured = Configure(service, {"--no-default-labels", "--labels", "a,b"});
    ASSERT_EQ(configured.status, 0) << configured.output;
    auto runner = Runners(service).at(0);
    auto labels = runner.at("labels").as_array();
    ASSERT_EQ(labels.size(), 2u);
    for (const auto& label : labels) EXPECT_EQ(label.at("Type"), "user");
    // find(...) == 0 means the name begins with the prefix.
    EXPECT_EQ(runner.at("name").as_string().find("skerrow-"), 0u) << "unattended without --name: the prefixed UUID";
}

TEST_F(RegistrationFlowTest, ReplaceAndRemoveWithAPersonalAccessToken) {
    DevService service;
    ASSERT_EQ(Configure(service, {"--name", "same"}).status, 0);
    // Only the local settings go, while the service still holds a runner named same, so the second
    // configure reaches the service and fails there on the duplicate name.
    std::filesystem::remove(dir_.Path() / "settings.json");
    auto duplicate = Configure(service, {"--name", "same"});
    EXPECT_EQ(duplicate.status, 1);
    EXPECT_NE(duplicate.output.find("failed to configure: failed to create taskAgent: "), std::string::npos)
        << duplicate.output;
    EXPECT_FALSE(dir_.Exists("settings.json")) << "nothing is written when registration fails";

    auto replaced = Configure(service, {"--name", "same", "--replace"});
    ASSERT_EQ(replaced.status, 0) << replaced.output;
    // With --replace the existing runner is taken over, so the service still lists exactly one
    // runner.
    EXPECT_EQ(Runners(service).size(), 1u);

    // Removes with the personal access token alone, using the settings written by the replacing
    // configure.
    auto removed = Skerrow({"remove", "--pat", "devservice-pat", "--unattended"});
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_TRUE(Runners(service)[0].at("deleted").as_bool());
}

TEST_F(RegistrationFlowTest, TheRunnerTradesItsSignedAssertionForATokenUntilItIsRemoved) {
    DevService service;
    ASSERT_EQ(Configure(service, {"--name", "r1"}).status, 0);
    auto instance = Settings().Instances.at(0);
    // The private key has to be loaded before it is copied into the connection, or the assertion
    // could not be signed.
    ASSERT_TRUE(instance.EnsurePKey());

    protocol::VssConnection connection;
    connection.TenantURL = instance.Auth->TenantURL;
    connection.PoolID = instance.PoolID;
    connection.TaskAgent = instance.Agent;
    connection.Key = instance.PKey;
    // The answer body is ignored; only the call's success and the token it leaves on the
    // connection matter.
    auto listAgents = [&] {
        std::string answer;
        return connection.Request(protocol::kAgents, "GET", {{"poolId", std::to_string(instance.PoolID)}}, {}, {},
                                  protocol::ResponseTarget::Raw(answer));
    };
    // No token yet: 401, the token exchange, and the same call again.
    auto listed = listAgents();
    ASSERT_TRUE(listed) << listed.error().Message();
    EXPECT_FALSE(connection.Token.empty());
    // The service counts the signed assertions it verified: one exchange so far.
    EXPECT_EQ(Runners(service)[0].at("verified_assertions").to_number<int>(), 1);

    // Expiring tokens at the service makes the next call go through the 401 and the exchange
    // again, which raises the count to 2.
    service.Admin("POST", "/_admin/expire-tokens");
    ASSERT_TRUE(listAgents());
    EXPECT_EQ(Runners(service)[0].at("verified_assertions").to_number<int>(), 2);

    ASSERT_EQ(Skerrow({"remove", "--token", service.RemoveToken(), "--unattended"}).status, 0);
    // After remove the service refuses the same key and agent with an invalid_client error.
    auto token = protocol::Authorize(instance.Agent, *connection.HTTPClient(), instance.PKey);
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().Contains("invalid_client")) << token.error().Message();
}

TEST_F(RegistrationFlowTest, PrintedJitconfigDescribesTheRegisteredRunner) {
    DevService service;
    auto printed = Configure(service, {"--name", "jit", "--print-jitconfig"});
    ASSERT_EQ(printed.status, 0) << printed.output;
    EXPECT_FALSE(dir_.Exists("settings.json"));
    // The jitconfig is the first line of the output, and nothing is written to disk.
    auto text = printed.output.substr(0, printed.output.find('\n'));
    auto settings = registration::ParseJitRunnerConfig(text);
    ASSERT_TRUE(settings) << settings.error().Message();
    const auto& instance = settings->Instances.at(0);
    auto runner = Runners(service).at(0);
    EXPECT_EQ(instance.Agent.Name, "jit");
    EXPECT_EQ(instance.Agent.ID, runner.at("id").as_int64());
    EXPECT_EQ(instance.PoolID, runner.at("pool_id").as_int64());
    EXPECT_EQ(instance.RegistrationURL, service.BaseURL() + "/owner/repo");
    EXPECT_FALSE(instance.Agent.Authorization.AuthorizationURL.empty());

    // run takes it from a file, standard input, its variable or the command
    // line, and listens for the runner; only the command line, where every
    // local user can read it, brings a warning.
    const auto file = dir_.File("jit.txt");
    // Written with a trailing newline, like the standard-input case, so reading must tolerate it.
    dir_.Write("jit.txt", text + "\n");
    struct Way {
        std::string name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::optional<std::string> input;
        bool warned;
    };
    const Way ways[] = {
        {"file", {"run", "--jitconfig-file", file}, {}, std::nullopt, false},
        {"standard input", {"run", "--jitconfig", "-"}, {}, text + "\n", false},
        {"variable", {"run"}, {{"ACTIONS_RUNNER_INPUT_JITCONFIG", text}}, std::nullopt, false},
        {"command line", {"run", "--jitconfig", text}, {}, std::nullopt, true},
    };
    for (const auto& way : ways) {
        ProcessOptions options;
        options.args = way.args;
        options.env = way.env;
        options.input = way.input;
        options.workingDirectory = dir_.Path().string();
        // Started in the background: each way has to reach the listening line, after which SIGTERM
        // must end it with status 0.
        testing::Process run(SKERROW_BINARY, options);
        EXPECT_TRUE(run.WaitForOutput("Listening for Jobs: jit")) << way.name;
        run.Signal(SIGTERM);
        auto ended = run.Wait();
        EXPECT_EQ(ended.status, 0) << way.name << "\n" << ended.output;
        EXPECT_EQ(ended.output.find("Warning: --jitconfig TEXT shows the runner's private key") != std::string::npos,
                  way.warned)
            << way.name << "\n"
            << ended.output;
    }

    // A broken one is refused, and so are a missing file and two sources.
    auto broken = Skerrow({"run", "--jitconfig-file", file + ".broken"});
    EXPECT_EQ(broken.status, 1);
    // rfind(prefix, 0) == 0 checks that the output begins with the prefix.
    EXPECT_EQ(broken.output.rfind("jitconfig cannot be read: ", 0), 0u) << broken.output;
    // Half of the text is still a readable file but cannot be parsed, which gives the corrupted
    // message.
    dir_.Write("jit.txt", text.substr(0, text.size() / 2));
    broken = Skerrow({"run", "--jitconfig-file", file});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.output.rfind("jitconfig is corrupted: ", 0), 0u) << broken.output;
    // Giving two sources exits with 2, unlike the status 1 of the read and parse errors.
    EXPECT_EQ(Skerrow({"run", "--jitconfig", "-", "--jitconfig-file", file}).status, 2);
}

TEST_F(RegistrationFlowTest, SaveActionsRunnerConfigWritesTheCompatibleFiles) {
    DevService service;
    ASSERT_EQ(Configure(service, {"--name", "compat", "--save-actionsrunnerconfig"}).status, 0);
    EXPECT_FALSE(dir_.Exists("settings.json"));
    // With --save-actionsrunnerconfig these three files are written in place of settings.json.
    for (const char* name : {".runner", ".credentials", ".credentials_rsaparams"}) EXPECT_TRUE(dir_.Exists(name));
    auto settings = Settings();  // the compatible files are read as an instance
    ASSERT_EQ(settings.Instances.size(), 1u);
    EXPECT_EQ(settings.Instances[0].Agent.Name, "compat");
}

TEST_F(RegistrationFlowTest, ForceRemovesLocallyWhenTheServiceIsGone) {
    DevService service;
    ASSERT_EQ(Configure(service, {"--name", "r1"}).status, 0);
    // The token is taken while the service still runs.
    auto token = service.RemoveToken();
    service.Stop();
    auto refused = Skerrow({"remove", "--token", token, "--unattended"});
    // Without --force, a remove that cannot reach the service fails and keeps the local settings.
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(dir_.Exists("settings.json"));
    // --force removes the local settings even though the service cannot be reached, and still
    // prints success.
    auto forced = Skerrow({"remove", "--token", token, "--unattended", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_EQ(forced.output, "success\n");
    EXPECT_FALSE(dir_.Exists("settings.json"));
}

TEST_F(RegistrationFlowTest, HttpsNeedsTheCertificateCheckSwitchedOffForASelfSignedService) {
    DevService service(true);
    auto checked = Configure(service, {"--name", "tls"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find("failed to configure: "), std::string::npos);
    // A failed certificate check writes nothing.
    EXPECT_FALSE(dir_.Exists("settings.json"));
    // SKIP_TLS_CERT_VALIDATION is passed only for this call, since Skerrow otherwise clears it
    // from the environment.
    auto unchecked = Configure(service, {"--name", "tls"}, {{"SKIP_TLS_CERT_VALIDATION", "true"}});
    EXPECT_EQ(unchecked.status, 0) << unchecked.output;
}

}  // namespace
}  // namespace skerrow
