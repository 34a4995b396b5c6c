/*
 * Checks that RunnerSettings and its RunnerInstance entries are read from JSON by matching keys in
 * any letter case. An exact-case key takes priority, unknown keys are skipped, and null for
 * Instances or Auth reads as absent. It also checks that EnsurePKey turns the base64 Key into a
 * private key on its first successful call and keeps that key afterwards.
 */
#include "protocol/runner_settings.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/json.h"

namespace skerrow::protocol {
namespace {

TEST(RunnerSettingsTest, ReadsKeysInAnyLetterCaseAndIgnoresUnknownOnes) {
    // The document mixes key spellings and nests an unknown object holding an array, which must be
    // skipped without error.
    const char* text = R"({
        "poolid": 3,
        "registrationurl": "https://example.com/org",
        "unknown": {"deep": [1, 2]},
        "INSTANCES": [{
            "poolId": 4,
            "auth": {"URL": "https://tenant.example", "Use_V2_Flow": true},
            "agent": {"name": "r1", "id": 17, "labels": [{"name": "self-hosted", "type": "system"}]},
            "key": "abc"
        }]
    })";
    RunnerSettings settings;
    auto status = common::json::Unmarshal(text, settings);
    ASSERT_TRUE(status) << status.error().Message();
    // The top-level "poolid" and the instance's "poolId" fill separate fields, giving 3 and 4.
    EXPECT_EQ(settings.PoolID, 3);
    EXPECT_EQ(settings.RegistrationURL, "https://example.com/org");
    ASSERT_EQ(settings.Instances.size(), 1u);
    const auto& instance = settings.Instances[0];
    EXPECT_EQ(instance.PoolID, 4);
    ASSERT_TRUE(instance.Auth);
    // The "URL" key fills TenantURL.
    EXPECT_EQ(instance.Auth->TenantURL, "https://tenant.example");
    EXPECT_TRUE(instance.Auth->UseV2FLow);
    EXPECT_EQ(instance.Agent.Name, "r1");
    EXPECT_EQ(instance.Agent.ID, 17);
    ASSERT_EQ(instance.Agent.Labels.size(), 1u);
    EXPECT_EQ(instance.Agent.Labels[0].Type, "system");
    EXPECT_EQ(instance.Key, "abc");
}

TEST(RunnerSettingsTest, AnExactKeyWinsOverOneInOtherCase) {
    RunnerSettings settings;
    // Key order does not matter: in both documents the exact spelling "PoolID" gives 1, and the
    // lower-case duplicate is ignored.
    ASSERT_TRUE(common::json::Unmarshal(R"({"PoolID": 1, "poolid": 2})", settings));
    EXPECT_EQ(settings.PoolID, 1);
    ASSERT_TRUE(common::json::Unmarshal(R"({"poolid": 2, "PoolID": 1})", settings));
    EXPECT_EQ(settings.PoolID, 1);
}

TEST(RunnerSettingsTest, NullAuthAndInstancesReadAsAbsent) {
    RunnerSettings settings;
    ASSERT_TRUE(common::json::Unmarshal(R"({"Instances": null})", settings));
    EXPECT_TRUE(settings.Instances.empty());
    // A null Auth leaves the member empty instead of building a default one.
    ASSERT_TRUE(common::json::Unmarshal(R"({"Instances": [{"Auth": null}]})", settings));
    ASSERT_EQ(settings.Instances.size(), 1u);
    EXPECT_FALSE(settings.Instances[0].Auth);
}

TEST(RunnerInstanceTest, EnsurePKeyDecodesTheKeyOnceAndRejectsBadKeys) {
    auto key = common::RsaPrivateKey::Generate(2048);
    ASSERT_TRUE(key);
    auto der = key->MarshalPKCS1DER();
    ASSERT_TRUE(der);

    RunnerInstance good;
    // Key holds the base64 text of a PKCS#1 DER private key.
    good.Key = common::Base64Encode(*der);
    ASSERT_TRUE(good.EnsurePKey());
    EXPECT_EQ(good.PKey.ModulusBytes(), key->ModulusBytes());
    // After a success the key text is not read again, so a changed Key still reports success.
    good.Key = "not used again";
    EXPECT_TRUE(good.EnsurePKey());

    // Each of these fails: text that is not base64, an empty key, and base64 that does not hold a
    // DER key.
    for (const char* bad : {"%%%", "", "aGVsbG8="}) {
        RunnerInstance instance;
        instance.Key = bad;
        EXPECT_FALSE(instance.EnsurePKey()) << bad;
    }
}

}  // namespace
}  // namespace skerrow::protocol
