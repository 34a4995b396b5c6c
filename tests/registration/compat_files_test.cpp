/*
 * Checks the runner's registration files: DotnetBoolean's lenient reading, writing a sample
 * RunnerInstance and reading it back, rejecting bad .runner and key files, and a round trip
 * through JIT config text. FromRunnerInstance writes through a file access object and
 * ToRunnerInstance reads through one. The same checks therefore run on disk with
 * DefaultConfigFileAccess and in memory with JITConfigFileAccess.
 */
#include "registration/compat_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/base64.h"
#include "common/json.h"
#include "registration/jit_config.h"
#include "support/temp_dir.h"

namespace skerrow::registration {
namespace {

// One 2048-bit key is generated on first use and shared, so the round trips can compare the key
// they read back with it.
const common::RsaPrivateKey& key() {
    static const auto k = *common::RsaPrivateKey::Generate(2048);
    return k;
}

protocol::RunnerInstance sampleInstance() {
    protocol::RunnerInstance instance;
    instance.PoolID = 3;
    instance.RegistrationURL = "https://github.com/o/r";
    // TenantURL comes first and UseV2FLow last, as the read-back checks confirm.
    instance.Auth = protocol::GitHubAuthResult{"https://pipelines.example/t", "", "", true};
    instance.Agent.ID = 42;
    instance.Agent.Name = "runner-42";
    instance.Agent.Ephemeral = true;
    instance.Agent.Authorization.AuthorizationURL = "https://token.example/t";
    instance.Agent.Authorization.ClientID = "client";
    instance.PKey = key();
    return instance;
}

TEST(DotnetBooleanTest, ReadsLenientlyWritesStrictly) {
    // Reading accepts a JSON boolean, or a string of true or false in any case, even a string that
    // holds an escaped quoted false; yes, 1 and an empty string fail.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"true", true},         {"\"true\"", true},           {"\"True\"", true},        {"\"TRUE\"", true},
        {"false", false},       {"\"\\\"false\\\"\"", false}, {"\"yes\"", std::nullopt}, {"1", std::nullopt},
        {"\"\"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        DotnetBoolean value;
        auto status = common::json::Unmarshal(text, value);
        EXPECT_EQ(status.has_value(), expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(value.Value, *expected) << text;
        }
    }
    // Writing gives a bare JSON boolean, not a string.
    EXPECT_EQ(common::json::Marshal(DotnetBoolean{true}), "true");
}

TEST(CompatFilesTest, RoundTripThroughTheWorkingDirectory) {
    skerrow::testing::TempDir dir;
    DefaultConfigFileAccess files(dir.Path().string());
    ASSERT_TRUE(FromRunnerInstance(sampleInstance(), files));

    struct stat info {};
    ASSERT_EQ(::stat(dir.File(".credentials_rsaparams").c_str(), &info), 0);
    // The key file is readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto runner = dir.Read(".runner");
    // WorkFolder defaults to _work, Ephemeral is written as a quoted string and UseRunnerAdminFlow
    // as a JSON boolean, while PoolName is left out.
    EXPECT_NE(runner.find("\"WorkFolder\": \"_work\""), std::string::npos) << runner;
    EXPECT_NE(runner.find("\"Ephemeral\": \"true\""), std::string::npos);
    EXPECT_NE(runner.find("\"UseRunnerAdminFlow\": true"), std::string::npos);
    EXPECT_EQ(runner.find("PoolName"), std::string::npos);

    auto instance = ToRunnerInstance(files);
    ASSERT_TRUE(instance) << instance.error().Message();
    EXPECT_EQ(instance->PoolID, 3);
    EXPECT_EQ(instance->Agent.ID, 42);
    EXPECT_EQ(instance->Agent.Name, "runner-42");
    EXPECT_TRUE(instance->Agent.Ephemeral);
    EXPECT_EQ(instance->RegistrationURL, "https://github.com/o/r");
    ASSERT_TRUE(instance->Auth);
    EXPECT_EQ(instance->Auth->TenantURL, "https://pipelines.example/t");
    EXPECT_TRUE(instance->Auth->UseV2FLow);
    // ServerUrl is filled from the auth result's tenant URL.
    EXPECT_EQ(instance->Agent.Properties.LookupString("ServerUrl"), "https://pipelines.example/t");
    EXPECT_EQ(instance->PKey.Parameters().D, key().Parameters().D);
    EXPECT_EQ(*instance->PKey.MarshalPKCS1DER(), *key().MarshalPKCS1DER());
}

TEST(CompatFilesTest, BadFilesFailTheRead) {
    struct Case {
        const char* name;
        std::string runner;
    };
    const Case cases[] = {
        {"UseV2Flow yes", R"({"AgentId":"1","PoolId":"1","UseV2Flow":"yes"})"},
        {"pool id not a number", R"({"AgentId":"1","PoolId":"x"})"},
        {"agent id missing", R"({"PoolId":"1"})"},
    };
    // An in-memory file set is written once, and each case copies it and spoils one file.
    JITConfigFileAccess good;
    ASSERT_TRUE(FromRunnerInstance(sampleInstance(), good));
    for (const auto& c : cases) {
        auto files = good;
        files.Files[".runner"] = c.runner;
        EXPECT_FALSE(ToRunnerInstance(files)) << c.name;
    }
    auto withoutKey = good;
    withoutKey.Files.erase(".credentials_rsaparams");
    EXPECT_FALSE(ToRunnerInstance(withoutKey));
    auto wrongKey = good;
    wrongKey.Files[".credentials_rsaparams"] = R"({"d":"AQ==","p":"Aw==","q":"BQ==","dp":"AQ==","dq":"AQ==",)"
                                               R"("inverseQ":"AQ==","modulus":"Dw==","exponent":"Aw=="})";
    EXPECT_FALSE(ToRunnerInstance(wrongKey));
    auto ephemeralText = good;
    // An Ephemeral of TRUE reads as true. A DisableUpdate of yes reads as false without failing
    // the read, unlike UseV2Flow above.
    ephemeralText.Files[".runner"] = R"({"AgentId":"1","PoolId":"1","Ephemeral":"TRUE","DisableUpdate":"yes"})";
    auto read = ToRunnerInstance(ephemeralText);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_TRUE(read->Agent.Ephemeral);
    EXPECT_FALSE(read->Agent.DisableUpdate);
}

TEST(JitConfigTest, RoundTripAndCorruptTexts) {
    auto instance = sampleInstance();
    // Extra agent properties carry through the JIT text.
    ASSERT_TRUE(common::json::Unmarshal(R"({"ServerUrlV2": "https://broker.example"})", instance.Agent.Properties));
    auto text = ToJitRunnerConfig(instance);
    ASSERT_TRUE(text) << text.error().Message();
    auto settings = ParseJitRunnerConfig(*text);
    ASSERT_TRUE(settings) << settings.error().Message();
    ASSERT_EQ(settings->Instances.size(), 1u);
    const auto& back = settings->Instances[0];
    EXPECT_EQ(back.Agent.ID, 42);
    EXPECT_EQ(back.Agent.Name, "runner-42");
    EXPECT_EQ(back.PoolID, 3);
    EXPECT_EQ(back.Agent.Authorization.AuthorizationURL, "https://token.example/t");
    EXPECT_EQ(back.Agent.Properties.LookupString("ServerUrlV2"), "https://broker.example");
    // RequireFipsCryptography comes back true even though the sample never sets it.
    EXPECT_EQ(back.Agent.Properties.LookupBool("RequireFipsCryptography"), true);
    // Key holds the private key as base64 of its PKCS#1 DER bytes.
    EXPECT_EQ(back.Key, common::Base64Encode(*key().MarshalPKCS1DER()));

    // Text that is not base64, base64 of something other than JSON, and base64 of an empty object
    // are each rejected.
    for (const char* corrupt : {"%%%", "bm90IGpzb24=" /* not json */, "e30=" /* {} */}) {
        EXPECT_FALSE(ParseJitRunnerConfig(corrupt)) << corrupt;
    }
}

}  // namespace
}  // namespace skerrow::registration
