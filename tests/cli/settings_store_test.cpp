/*
 * These tests cover LoadConfiguration and SaveSettings on a temp directory. Loading reads
 * settings.json and may add one legacy instance built from agent.json, auth.json and cred.pkcs1.
 * Saving writes settings.json back in a fixed format and mode. The round-trip test chains the two:
 * a legacy layout is loaded, saved, stripped of its legacy files and loaded again from
 * settings.json alone.
 */
#include "cli/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/base64.h"
#include "common/json.h"
#include "support/temp_dir.h"

namespace skerrow::cli {
namespace {

using skerrow::testing::TempDir;

const common::RsaPrivateKey& testKey() {
    // A static key is generated once for the whole program, because 2048-bit generation is slow.
    static const auto key = *common::RsaPrivateKey::Generate(2048);
    return key;
}

constexpr const char* kAgent = R"({"Name": "legacy", "ID": 9})";
constexpr const char* kAuth = R"({"url": "https://tenant.example"})";

TEST(LoadConfigurationTest, NoFilesGivesPoolOneAndNoInstances) {
    TempDir dir;
    // An empty directory still loads, with PoolID defaulting to 1.
    auto settings = LoadConfiguration(dir.Path().string());
    ASSERT_TRUE(settings) << settings.error().Message();
    EXPECT_EQ(settings->PoolID, 1);
    EXPECT_TRUE(settings->Instances.empty());
}

TEST(LoadConfigurationTest, ALegacyInstanceNeedsAllThreeFiles) {
    struct Case {
        bool agent, auth, key;
        bool corruptKey;
        std::size_t instances;
    };
    // Only the first row, with all three files present and a parsable key, yields an instance. A
    // missing file or a corrupt key drops the legacy instance without failing the load.
    const Case cases[] = {
        {true, true, true, false, 1},  {true, true, false, false, 0}, {true, false, true, false, 0},
        {false, true, true, false, 0}, {true, true, true, true, 0},
    };
    auto der = *testKey().MarshalPKCS1DER();
    for (const auto& c : cases) {
        TempDir dir;
        dir.Write("settings.json", R"({"PoolID": 5, "RegistrationURL": "https://example.com/o"})");
        if (c.agent) dir.Write("agent.json", kAgent);
        if (c.auth) dir.Write("auth.json", kAuth);
        if (c.key) dir.Write("cred.pkcs1", c.corruptKey ? std::string("not a key") : der);
        auto settings = LoadConfiguration(dir.Path().string());
        ASSERT_TRUE(settings) << settings.error().Message();
        ASSERT_EQ(settings->Instances.size(), c.instances) << c.agent << c.auth << c.key << c.corruptKey;
        if (c.instances == 0) continue;
        const auto& legacy = settings->Instances[0];
        // The legacy instance takes PoolID 5 and the registration URL from settings.json.
        EXPECT_EQ(legacy.PoolID, 5);
        EXPECT_EQ(legacy.RegistrationURL, "https://example.com/o");
        EXPECT_EQ(legacy.Agent.Name, "legacy");
        ASSERT_TRUE(legacy.Auth);
        EXPECT_EQ(legacy.Auth->TenantURL, "https://tenant.example");
        // The key is kept as Base64 of its PKCS#1 DER bytes.
        EXPECT_EQ(legacy.Key, common::Base64Encode(der));
    }
}

TEST(LoadConfigurationTest, LegacySettingsSurviveAWriteAndReadWithTheSameKey) {
    TempDir dir;
    dir.Write("agent.json", kAgent);
    dir.Write("auth.json", kAuth);
    dir.Write("cred.pkcs1", *testKey().MarshalPKCS1DER());
    auto settings = LoadConfiguration(dir.Path().string());
    ASSERT_TRUE(settings);
    ASSERT_TRUE(SaveSettings(dir.Path().string(), *settings));
    // Removing the legacy files proves that the reload comes from the saved settings.json alone.
    for (const char* name : {"agent.json", "auth.json", "cred.pkcs1"}) std::filesystem::remove(dir.Path() / name);

    auto again = LoadConfiguration(dir.Path().string());
    ASSERT_TRUE(again) << again.error().Message();
    ASSERT_EQ(again->Instances.size(), 1u);
    auto& instance = again->Instances[0];
    // EnsurePKey rebuilds the key object from the stored Key text; matching moduli show it is the
    // same key.
    ASSERT_TRUE(instance.EnsurePKey());
    EXPECT_EQ(instance.PKey.ModulusBytes(), testKey().ModulusBytes());
    EXPECT_EQ(instance.Agent.Name, "legacy");
}

TEST(LoadConfigurationTest, CorruptSettingsAreReportedAndLeftAlone) {
    // The inputs are empty text, cut-off JSON, wrong types for Instances and PoolID, and non-UTF-8
    // bytes. Each must fail, and the file must stay byte for byte as written.
    const char* cases[] = {"", "{", R"({"Instances": "many"})", R"({"PoolID": "1"})", "\xff\xfe"};
    for (const char* content : cases) {
        TempDir dir;
        dir.Write("settings.json", content);
        auto settings = LoadConfiguration(dir.Path().string());
        EXPECT_FALSE(settings) << content;
        EXPECT_EQ(dir.Read("settings.json"), content);
    }
}

TEST(SaveSettingsTest, WritesFourBlankIndentReadableByTheOwnerOnly) {
    TempDir dir;
    protocol::RunnerSettings settings;
    settings.PoolID = 1;
    ASSERT_TRUE(SaveSettings(dir.Path().string(), settings));
    // The output uses a four-space indent, has no trailing newline, and writes empty fields out in
    // full.
    EXPECT_EQ(dir.Read("settings.json"),
              "{\n    \"PoolID\": 1,\n    \"RegistrationURL\": \"\",\n    \"Instances\": []\n}");
    struct stat info {};
    ASSERT_EQ(::stat(dir.File("settings.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
}  // namespace skerrow::cli
