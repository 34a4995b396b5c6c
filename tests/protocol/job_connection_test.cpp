/*
 * Checks GetConnection, which looks up a named endpoint among a job message's resources and gives
 * its tenant URL, token and extra data, or an error. Names match regardless of case, and the first
 * of several matching endpoints wins. A name with a trailing space is matched as given. Absent
 * resources, absent endpoints and an unknown name each give their own error text.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "protocol/job_connection.h"
#include "protocol/job_message_fixture.h"

namespace skerrow::protocol {
namespace {

TEST(JobConnection, GetConnection) {
    auto message = DecodeJobMessageFixture("run_steps.json");
    auto connection = GetConnection(message, "systemvssconnection");
    ASSERT_TRUE(connection) << connection.error().Message();
    EXPECT_EQ(connection->Connection.TenantURL, "https://pipelines.example.test/abc/");
    EXPECT_EQ(connection->Connection.Token, "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.placeholder.signature");
    EXPECT_EQ(connection->Data.at("FeedStreamUrl"), "wss://pipelines.example.test/_apis/feed/stream");

    auto other = GetConnection(DecodeJobMessageFixture("matrix_uses.json"), "OtherEndpoint");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Connection.TenantURL, "https://other.example.test/");
    // An endpoint with no token still resolves; its token is simply the empty string rather than
    // an error.
    EXPECT_EQ(other->Connection.Token, "");

    JobEndpoint first;
    first.Name = "Dup";
    first.URL = "https://first.test/";
    JobEndpoint second;
    second.Name = "DUP";
    second.URL = "https://second.test/";
    AgentJobRequestMessage duplicates;
    duplicates.Resources = JobResources{.Endpoints = std::vector<JobEndpoint>{first, second}};
    // "Dup" and "DUP" both match "dup", and the earlier endpoint in the list is the one returned.
    EXPECT_EQ(GetConnection(duplicates, "dup")->Connection.TenantURL, "https://first.test/");
}

TEST(JobConnection, GetConnectionFailures) {
    AgentJobRequestMessage noResources;
    AgentJobRequestMessage noEndpoints;
    noEndpoints.Resources = JobResources{};
    AgentJobRequestMessage emptyEndpoints;
    emptyEndpoints.Resources = JobResources{.Endpoints = std::vector<JobEndpoint>{}};
    auto fromJSON = [](std::string_view json) {
        AgentJobRequestMessage message;
        EXPECT_TRUE(common::json::Unmarshal(json, message));
        return message;
    };
    // Resources set to JSON null decode the same as never set, and an empty endpoint list counts
    // as a missing name, not as missing endpoints.
    const std::pair<AgentJobRequestMessage, std::string> cases[] = {
        {noResources, "missing resources"},
        {fromJSON(R"({"resources":null})"), "missing resources"},
        {noEndpoints, "missing resources.endpoints"},
        {fromJSON(R"({"resources":{}})"), "missing resources.endpoints"},
        {emptyEndpoints, "no connection with name 'SystemVssConnection' found"},
        {DecodeJobMessageFixture("minimal.json"), "no connection with name 'SystemVssConnection ' found"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [message, text] = cases[i];
        // Only the last case asks for the name with a trailing space, showing that the name is not
        // trimmed and is quoted verbatim in the error.
        auto name = i + 1 == std::size(cases) ? "SystemVssConnection " : "SystemVssConnection";
        auto connection = GetConnection(message, name);
        ASSERT_FALSE(connection) << text;
        EXPECT_EQ(connection.error().Message(), text);
    }
}

}  // namespace
}  // namespace skerrow::protocol
