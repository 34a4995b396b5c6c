// configure and remove of the real skerrow binary against the real local
// Actions service.
#include <boost/json.hpp>
#include <csignal>
#include <gtest/gtest.h>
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
    ProcessResult Skerrow(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        ProcessOptions options;
        options.args = std::move(args);
        options.workingDirectory = dir_.Path().string();
        options.env = std::move(env);
        options.unsetEnv = {"ACTIONS_RUNNER_INPUT_URL", "ACTIONS_RUNNER_INPUT_TOKEN", "ACTIONS_RUNNER_INPUT_PAT",
                            "ACTIONS_RUNNER_INPUT_JITCONFIG", "SKIP_TLS_CERT_VALIDATION"};
        return testing::RunProcess(SKERROW_BINARY, options);
    }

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

    protocol::RunnerSettings Settings() {
        auto settings = cli::LoadConfiguration(dir_.Path().string());
        EXPECT_TRUE(settings) << settings.error().Message();
        return settings ? *settings : protocol::RunnerSettings{};
    }

    TempDir dir_;
};

TEST_F(RegistrationFlowTest, ConfigureInBothFlowsThenRemove) {
    for (bool v2 : {false, true}) {
        DevService service;
        service.Admin("PUT", "/_admin/config", v2 ? R"({"use_v2_flow": true})" : R"({"use_v2_flow": false})");
        auto configured = Configure(service, {"--name", "r1", "--labels", "gpu,big"});
        ASSERT_EQ(configured.status, 0) << configured.output;
        EXPECT_EQ(configured.output, "success\n");

        struct stat info {};
        ASSERT_EQ(::stat(dir_.File("settings.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        auto settings = Settings();
        ASSERT_EQ(settings.Instances.size(), 1u);
        const auto& instance = settings.Instances[0];
        EXPECT_EQ(instance.Agent.Name, "r1");
        ASSERT_TRUE(instance.Auth);
        EXPECT_EQ(instance.Auth->UseV2FLow, v2);

        auto runners = Runners(service);
        ASSERT_EQ(runners.size(), 1u);
        EXPECT_EQ(runners[0].at("name"), "r1");
        EXPECT_EQ(runners[0].at("id").as_int64(), instance.Agent.ID);
        EXPECT_EQ(runners[0].at("flow"), v2 ? "runner-admin" : "classic");
        EXPECT_EQ(runners[0].at("labels").as_array().size(), 5u);

        auto removed = Skerrow({"remove", "--token", service.RemoveToken(), "--unattended"});
        ASSERT_EQ(removed.status, 0) << removed.output;
        EXPECT_FALSE(dir_.Exists("settings.json"));
        EXPECT_TRUE(Runners(service)[0].at("deleted").as_bool());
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
    EXPECT_EQ(runner.at("name").as_string().find("skerrow-"), 0u) << "unattended without --name: the prefixed UUID";
}

TEST_F(RegistrationFlowTest, ReplaceAndRemoveWithAPersonalAccessToken) {
    DevService service;
    ASSERT_EQ(Configure(service, {"--name", "same"}).status, 0);
    std::filesystem::remove(dir_.Path() / "settings.json");
    auto duplicate = Configure(service, {"--name", "same"});
    EXPECT_EQ(duplicate.status, 1);
    EXPECT_NE(duplicate.output.find("failed to configure: failed to create taskAgent: "), std::string::npos)
        << duplicate.output;
    EXPECT_FALSE(dir_.Exists("settings.json")) << "nothing is written when registration fails";

    auto replaced = Configure(service, {"--name", "same", "--replace"});
    ASSERT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_EQ(Runners(service).size(), 1u);

    auto removed = Skerrow({"remove", "--pat", "devservice-pat", "--unattended"});
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_TRUE(Runners(service)[0].at("deleted").as_bool());
}

TEST_F(RegistrationFlowTest, TheRunnerTradesItsSignedAssertionForATokenUntilItIsRemoved) {
    DevService service;
    ASSERT_EQ(Configure(service, {"--name", "r1"}).status, 0);
    auto instance = Settings().Instances.at(0);
    ASSERT_TRUE(instance.EnsurePKey());

    protocol::VssConnection connection;
    connection.TenantURL = instance.Auth->TenantURL;
    connection.PoolID = instance.PoolID;
    connection.TaskAgent = instance.Agent;
    connection.Key = instance.PKey;
    auto listAgents = [&] {
        std::string answer;
        return connection.Request(protocol::kAgents, "GET", {{"poolId", std::to_string(instance.PoolID)}}, {}, {},
                                  protocol::ResponseTarget::Raw(answer));
    };
    // No token yet: 401, the token exchange, and the same call again.
    auto listed = listAgents();
    ASSERT_TRUE(listed) << listed.error().Message();
    EXPECT_FALSE(connection.Token.empty());
    EXPECT_EQ(Runners(service)[0].at("verified_assertions").to_number<int>(), 1);

    service.Admin("POST", "/_admin/expire-tokens");
    ASSERT_TRUE(listAgents());
    EXPECT_EQ(Runners(service)[0].at("verified_assertions").to_number<int>(), 2);

    ASSERT_EQ(Skerrow({"remove", "--token", service.RemoveToken(), "--unattended"}).status, 0);
    auto token = protocol::Authorize(instance.Agent, *connection.HTTPClient(), instance.PKey);
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().Contains("invalid_client")) << token.error().Message();
}

TEST_F(RegistrationFlowTest, PrintedJitconfigDescribesTheRegisteredRunner) {
    DevService service;
    auto printed = Configure(service, {"--name", "jit", "--print-jitconfig"});
    ASSERT_EQ(printed.status, 0) << printed.output;
    EXPECT_FALSE(dir_.Exists("settings.json"));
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

    // run takes it and listens for the runner; a broken one is refused.
    ProcessOptions options;
    options.args = {"run", "--jitconfig", text};
    options.workingDirectory = dir_.Path().string();
    testing::Process run(SKERROW_BINARY, options);
    EXPECT_TRUE(run.WaitForOutput("Listening for Jobs: jit"));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait().status, 0);
    auto broken = Skerrow({"run", "--jitconfig", text.substr(0, text.size() / 2)});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.output.rfind("jitconfig is corrupted: ", 0), 0u) << broken.output;
}

TEST_F(RegistrationFlowTest, SaveActionsRunnerConfigWritesTheCompatibleFiles) {
    DevService service;
    ASSERT_EQ(Configure(service, {"--name", "compat", "--save-actionsrunnerconfig"}).status, 0);
    EXPECT_FALSE(dir_.Exists("settings.json"));
    for (const char* name : {".runner", ".credentials", ".credentials_rsaparams"}) EXPECT_TRUE(dir_.Exists(name));
    auto settings = Settings();  // the compatible files are read as an instance
    ASSERT_EQ(settings.Instances.size(), 1u);
    EXPECT_EQ(settings.Instances[0].Agent.Name, "compat");
}

TEST_F(RegistrationFlowTest, ForceRemovesLocallyWhenTheServiceIsGone) {
    DevService service;
    ASSERT_EQ(Configure(service, {"--name", "r1"}).status, 0);
    auto token = service.RemoveToken();
    service.Stop();
    auto refused = Skerrow({"remove", "--token", token, "--unattended"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(dir_.Exists("settings.json"));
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
    EXPECT_FALSE(dir_.Exists("settings.json"));
    auto unchecked = Configure(service, {"--name", "tls"}, {{"SKIP_TLS_CERT_VALIDATION", "true"}});
    EXPECT_EQ(unchecked.status, 0) << unchecked.output;
}

}  // namespace
}  // namespace skerrow
