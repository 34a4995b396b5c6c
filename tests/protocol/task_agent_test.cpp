/*
 * Checks JSON handling for PropertiesCollection and TaskAgent. A property may arrive as a bare
 * boolean, a bare string, or a {"$type","$value"} object. LookupBool and LookupString match names
 * in any letter case and return a value only when the declared type and the stored value agree.
 * TaskAgent is written in its declared field order, with Enabled, Ephemeral and AccessPoint left
 * out while unset. Mistyped input fails with a message naming the field path.
 */
#include "protocol/task_agent.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace skerrow::protocol {
namespace {

// Decodes text that is expected to be valid and reports the error if it is not.
PropertiesCollection decodeProperties(std::string_view text) {
    PropertiesCollection properties;
    auto status = common::json::Unmarshal(text, properties);
    EXPECT_TRUE(status) << status.error().Message();
    return properties;
}

TEST(PropertiesCollectionTest, AcceptsTheThreeFormsAndLooksUpByTypeIgnoringCase) {
    auto properties = decodeProperties(R"({
        "UseV2Flow": true,
        "ServerUrl": "https://a.example",
        "ServerUrlV2": {"$type": "System.String", "$value": "https://b.example"},
        "RequireFipsCryptography": {"$type": "System.Boolean", "$value": false},
        "Mistyped": {"$type": "System.String", "$value": true},
        "Broken": {"$type": 42, "$value": "x"},
        "Number": 7
    })");

    struct Case {
        std::string name;
        std::optional<bool> boolValue;
        std::optional<std::string> stringValue;
    };
    // Bare and object forms are looked up the same way, and case does not matter for the name.
    const Case cases[] = {
        {"usev2flow", true, std::nullopt},
        {"USEV2FLOW", true, std::nullopt},
        {"serverurl", std::nullopt, "https://a.example"},
        {"ServerUrlV2", std::nullopt, "https://b.example"},
        {"RequireFipsCryptography", false, std::nullopt},
        // the type says string, the value is a boolean: neither lookup finds it
        {"Mistyped", std::nullopt, std::nullopt},
        {"Broken", std::nullopt, std::nullopt},
        {"Number", std::nullopt, std::nullopt},
        {"Missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(properties.LookupBool(c.name), c.boolValue) << c.name;
        EXPECT_EQ(properties.LookupString(c.name), c.stringValue) << c.name;
    }
    // A malformed entry is still stored under its name rather than failing the decode.
    EXPECT_TRUE(properties.Values.contains("Broken")) << "a malformed property is kept, empty";
}

TEST(PropertiesCollectionTest, WritesTheObjectFormAndReadsItBack) {
    auto properties = decodeProperties(R"({"UseV2Flow": true, "ServerUrl": "https://a.example"})");
    auto text = common::json::Marshal(properties);
    // Marshal writes every property in the object form, with System.String or System.Boolean as
    // the type. Here ServerUrl comes out before UseV2Flow although the input had them in the other
    // order.
    EXPECT_EQ(text, R"({"ServerUrl":{"$type":"System.String","$value":"https://a.example"},)"
                    R"("UseV2Flow":{"$type":"System.Boolean","$value":true}})");
    EXPECT_EQ(decodeProperties(text), properties);
}

TEST(TaskAgentTest, OmitsEmptyOptionalFieldsAndKeepsTheDeclaredOrder) {
    TaskAgent agent;
    agent.Name = "runner";
    agent.Version = "3.0.0";
    agent.Labels = {{0, "self-hosted", "system"}};
    // Empty strings and zero numbers are still written; only Enabled, Ephemeral and AccessPoint
    // are absent while unset.
    EXPECT_EQ(common::json::Marshal(agent),
              R"({"Authorization":{"PublicKey":{"Exponent":"","Modulus":""}},)"
              R"("Labels":[{"ID":0,"Name":"self-hosted","Type":"system"}],"MaxParallelism":0,"ID":0,)"
              R"("Name":"runner","Version":"3.0.0","OSDescription":"","ProvisioningState":"","CreatedOn":"",)"
              R"("Properties":{}})");

    // Setting the optional fields lets the round trip cover them too.
    agent.Enabled = false;
    agent.Ephemeral = true;
    agent.AccessPoint = "ap";
    TaskAgent back;
    ASSERT_TRUE(common::json::Unmarshal(common::json::Marshal(agent), back));
    EXPECT_EQ(back, agent);
}

TEST(TaskAgentTest, RejectsWrongTypesWithTheFieldName) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"ID": "12"})", "ID"},
        {R"({"Labels": {"a": 1}})", "Labels"},
        {R"({"Labels": [{"ID": 1.5}]})", "Labels[0].ID"},
        {R"({"Authorization": {"PublicKey": {"Modulus": 5}}})", "Authorization.PublicKey.Modulus"},
        {R"({"Enabled": "yes"})", "Enabled"},
        {R"({"MaxParallelism": 4294967296})", "MaxParallelism"},
        {R"([])", "document"},
        {R"({"Name": "unterminated)", "invalid document"},
    };
    for (const auto& [text, field] : cases) {
        TaskAgent agent;
        auto status = common::json::Unmarshal(text, agent);
        ASSERT_FALSE(status) << text;
        EXPECT_TRUE(status.error().Contains(field)) << status.error().Message();
    }
}

}  // namespace
}  // namespace skerrow::protocol
