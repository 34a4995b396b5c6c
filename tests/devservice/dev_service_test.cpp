/*
 * Drives the dev service end to end through the ServiceTest fixture's helpers. call sends a
 * request and returns its status, body and delay, while token, authenticate, exchange and
 * assertionFor walk a runner's steps from registration token to access token. Tests follow the
 * classic agent flow and the v2 runner-admin flow. They then check which credentials are refused,
 * how the token endpoint reports bad grants, and the /_admin endpoints that record requests,
 * inject faults and list runners. Each registering test expects its first runner to get id 1 and
 * reads it back as entry 0 of the admin list.
 */
#include "devservice/dev_service.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <set>

#include "assertion_signer.h"
#include "common/base64.h"
#include "common/json.h"
#include "devservice/api/service_definitions.h"
#include "protocol/action_download_records.h"
#include "protocol/runner_settings.h"
#include "protocol/service_calls.h"
#include "service_test.h"

namespace skerrow::devservice {
namespace {

// Builds the XML form that the v2 registration body carries in public_key, from the Base64 fields
// PublicKeyOf produces.
std::string keyValue(const protocol::TaskAgentPublicKey& key) {
    return fmt::format("<RSAKeyValue><Modulus>{}</Modulus><Exponent>{}</Exponent></RSAKeyValue>", key.Modulus,
                       key.Exponent);
}

class DevServiceTest : public ServiceTest {
protected:
    boost::json::value adminRunner(std::size_t index) {
        return json(call("GET", "/_admin/runners")).at("runners").at(index);
    }
};

TEST_F(DevServiceTest, ClassicRegistrationTokenExchangeAndRemoval) {
    // With no config change the service answers in the classic flow, so UseV2FLow is false and the
    // service token is used on tenant routes.
    const auto auth = authenticate("register", token("registration-token"));
    EXPECT_EQ(auth.TenantURL, fmt::format("{}{}", kBase, kTenant));
    EXPECT_EQ(auth.TokenSchema, "OAuthAccessToken");
    EXPECT_FALSE(auth.UseV2FLow);
    // Tenant calls here send the lowercase scheme, while the access token below is sent as Bearer,
    // so both spellings are exercised.
    const std::string service = "bearer " + auth.Token;

    const auto pools = json(call("GET", fmt::format("{}/_apis/distributedtask/pools", kTenant), service));
    EXPECT_EQ(pools.at("count").as_int64(), 1);
    EXPECT_EQ(text(pools.at("value").at(0).at("name")), "Default");

    protocol::TaskAgent agent;
    agent.Name = "runner-1";
    agent.Labels = {{0, "self-hosted", "system"}};
    agent.Authorization.PublicKey = PublicKeyOf(key_);
    const auto agents = fmt::format("{}/_apis/distributedtask/pools/1/agents", kTenant);
    // The api-version query is what the admin record later reports as api_version.
    const auto added = call("POST", agents + "?api-version=6.0-preview.2", service, common::json::Marshal(agent));
    ASSERT_EQ(added.status, 200) << added.body;
    protocol::TaskAgent registered;
    ASSERT_TRUE(common::json::Unmarshal(added.body, registered).has_value());
    EXPECT_EQ(registered.ID, 1);
    EXPECT_EQ(registered.Authorization.AuthorizationURL, fmt::format("{}/_apis/oauth2/token", kBase));
    EXPECT_FALSE(registered.Authorization.ClientID.empty());
    EXPECT_EQ(registered.Authorization.PublicKey, agent.Authorization.PublicKey);
    EXPECT_EQ(registered.Labels, agent.Labels);

    // Posting the same agent a second time is refused as a conflict and names the exception type
    // in the body.
    const auto duplicate = call("POST", agents, service, common::json::Marshal(agent));
    EXPECT_EQ(duplicate.status, 409);
    EXPECT_NE(duplicate.body.find("TaskAgentExistsException"), std::string::npos);

    // The assertion must carry the ClientID the service issued. A successful exchange returns a
    // one-hour bearer token and raises the runner's verified_assertions count to 1.
    const auto issued = exchange(assertionFor(key_, registered.Authorization.ClientID));
    ASSERT_EQ(issued.status, 200) << issued.body;
    EXPECT_EQ(json(issued).at("expires_in").as_int64(), 3600);
    EXPECT_EQ(text(json(issued).at("token_type")), "bearer");
    const std::string access = "Bearer " + text(json(issued).at("access_token"));
    EXPECT_EQ(json(call("GET", agents, access)).at("count").as_int64(), 1);

    const auto runner = adminRunner(0);
    EXPECT_EQ(runner.at("verified_assertions").as_int64(), 1);
    EXPECT_EQ(text(runner.at("api_version")), "6.0-preview.2");
    EXPECT_EQ(text(runner.at("flow")), "classic");

    // Expiring tokens through the admin API makes the access token fail at once.
    EXPECT_EQ(call("POST", "/_admin/expire-tokens").status, 200);
    EXPECT_EQ(call("GET", agents, access).status, 401);

    // Deleting twice gives 204 then 404. The runner stays in the admin list marked deleted, and
    // its client id can no longer exchange assertions.
    EXPECT_EQ(call("DELETE", agents + "/1", service).status, 204);
    const auto gone = call("DELETE", agents + "/1", service);
    EXPECT_EQ(gone.status, 404);
    EXPECT_NE(gone.body.find("TaskAgentNotFoundException"), std::string::npos);
    EXPECT_TRUE(adminRunner(0).at("deleted").as_bool());
    EXPECT_EQ(text(json(exchange(assertionFor(key_, registered.Authorization.ClientID))).at("error")),
              "invalid_client");
}

TEST_F(DevServiceTest, RunnerAdminRegistrationReplacementAndRemoval) {
    // Switches the service to the v2 flow and sets up three runner groups, group 2 being hosted.
    const auto config = call("PUT", "/_admin/config", "",
                             R"({"use_v2_flow": true, "runner_groups": [{"id": 1, "name": "Default", "default": true},
                                 {"id": 2, "name": "Hosted", "is_hosted": true}, {"id": 3, "name": "Builders"}]})");
    ASSERT_EQ(config.status, 200) << config.body;
    const auto auth = authenticate("register", token("registration-token"));
    EXPECT_TRUE(auth.UseV2FLow);
    const std::string service = "Bearer " + auth.Token;
    EXPECT_EQ(
        json(call("GET", fmt::format("{}/actions/runner-groups", kRepository), service)).at("total_count").as_int64(),
        3);

    // Braces are doubled because fmt::format reads single ones as fields. replace is spliced in
    // before the closing brace, so the same body can also ask to replace a runner.
    const auto registration = [&](const common::RsaPrivateKey& key, int group, std::string_view replace) {
        return fmt::format(
            R"({{"url":"{}","group_id":{},"name":"builder","version":"3.0.0","updates_disabled":true,)"
            R"("ephemeral":true,"labels":[{{"ID":0,"Name":"fast","Type":"user"}}],"public_key":"{}"{}}})",
            registrationURL(), group, keyValue(PublicKeyOf(key)), replace);
    };
    const auto added = call("POST", "/api/v3/actions/runners/register", service, registration(key_, 3, ""));
    ASSERT_EQ(added.status, 200) << added.body;
    const auto runner = json(added);
    EXPECT_EQ(runner.at("id").as_int64(), 1);
    EXPECT_EQ(text(runner.at("authorization").at("authorization_url")), fmt::format("{}/_apis/oauth2/token", kBase));
    EXPECT_EQ(text(runner.at("authorization").at("server_url")), auth.TenantURL);
    const auto firstClient = text(runner.at("authorization").at("client_id"));

    // Registering the same runner into group 3 again is a conflict, and registering into the
    // hosted group 2 is a bad request.
    EXPECT_EQ(call("POST", "/api/v3/actions/runners/register", service, registration(key_, 3, "")).status, 409);
    EXPECT_EQ(call("POST", "/api/v3/actions/runners/register", service, registration(key_, 2, "")).status, 400);

    // Replacing runner 1 keeps its id but issues a new client id bound to otherKey_. The old
    // client stops working, while the new pair exchanges with PS256.
    const auto replaced = call("POST", "/api/v3/actions/runners/register", service,
                               registration(otherKey_, 3, R"(,"runner_id":1,"replace":true)"));
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(json(replaced).at("id").as_int64(), 1);
    const auto secondClient = text(json(replaced).at("authorization").at("client_id"));
    EXPECT_NE(secondClient, firstClient);
    EXPECT_EQ(exchange(assertionFor(otherKey_, secondClient, "PS256")).status, 200);
    EXPECT_EQ(text(json(exchange(assertionFor(key_, firstClient))).at("error")), "invalid_client");

    const auto listed = json(call("GET", fmt::format("{}/actions/runners", kRepository), service));
    EXPECT_EQ(listed.at("total_count").as_int64(), 1);
    EXPECT_EQ(text(adminRunner(0).at("flow")), "runner-admin");
    EXPECT_TRUE(adminRunner(0).at("ephemeral").as_bool());

    // Removal uses a separate remove token sent with the RemoteAuth scheme; the second delete
    // finds nothing.
    const auto remove = token("remove-token");
    EXPECT_TRUE(authenticate("remove", remove).UseV2FLow);
    EXPECT_EQ(call("DELETE", fmt::format("{}/actions/runners/1", kRepository), "RemoteAuth " + remove).status, 204);
    EXPECT_EQ(call("DELETE", fmt::format("{}/actions/runners/1", kRepository), "RemoteAuth " + remove).status, 404);
}

TEST_F(DevServiceTest, RefusesCredentialsThatDoNotFit) {
    const auto registration = token("registration-token");
    const auto remove = token("remove-token");
    // The organisation-scoped registration token and the service token for another repository show
    // that scope is checked as well as the kind of token.
    const auto orgRegistration = token("registration-token", "/api/v3/orgs/octo");
    const auto otherService = authenticate("register", token("registration-token", "/api/v3/repos/octo/other"),
                                           std::string(kBase) + "/octo/other");
    const auto body = [this](std::string_view event) {
        return fmt::format(R"({{"url":"{}","runner_event":"{}"}})", registrationURL(), event);
    };
    struct Case {
        std::string name;
        std::string method;
        std::string target;
        std::string authorization;
        std::string body;
        int status;
    };
    // Each case gets one thing wrong. It uses a bad or missing PAT, a token of the wrong kind or
    // scope, an unknown runner_event, or a registration token where a service token belongs.
    const std::vector<Case> cases{
        {"wrong PAT", "POST", fmt::format("{}/actions/runners/registration-token", kRepository),
         "Basic " + common::Base64Encode("GitHub:wrong"), "", 401},
        {"no PAT", "POST", "/api/v3/orgs/octo/actions/runners/remove-token", "", "", 401},
        {"registration token to remove", "POST", "/api/v3/actions/runner-registration", "RemoteAuth " + registration,
         body("remove"), 401},
        {"remove token to register", "POST", "/api/v3/actions/runner-registration", "RemoteAuth " + remove,
         body("register"), 401},
        {"token of another scope", "POST", "/api/v3/actions/runner-registration", "RemoteAuth " + orgRegistration,
         body("register"), 401},
        {"unknown event", "POST", "/api/v3/actions/runner-registration", "RemoteAuth " + registration, body("rename"),
         400},
        {"registration token as bearer", "GET", fmt::format("{}/actions/runner-groups", kRepository),
         "Bearer " + registration, "", 401},
        {"service token of another scope", "GET", fmt::format("{}/actions/runner-groups", kRepository),
         "Bearer " + otherService.Token, "", 401},
        {"tenant without token", "GET", fmt::format("{}/_apis/distributedtask/pools", kTenant), "", "", 401},
        {"tenant with another scope's token", "GET", fmt::format("{}/_apis/distributedtask/pools", kTenant),
         "bearer " + otherService.Token, "", 401},
        {"delete with registration token", "DELETE", fmt::format("{}/actions/runners/1", kRepository),
         "RemoteAuth " + registration, "", 401},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.method, c.target, c.authorization, c.body).status, c.status) << c.name;
    }
    EXPECT_EQ(call("GET", "/_admin/runners", "", "", false).status, 403);
}

TEST_F(DevServiceTest, TokenEndpointRefusesBadGrants) {
    protocol::TaskAgent agent;
    agent.Name = "runner-1";
    agent.Authorization.PublicKey = PublicKeyOf(key_);
    const auto service = "bearer " + authenticate("register", token("registration-token")).Token;
    const auto added = call("POST", fmt::format("{}/_apis/distributedtask/pools/1/agents", kTenant), service,
                            common::json::Marshal(agent));
    ASSERT_EQ(added.status, 200) << added.body;
    // The ClientID returned in the JSON body is the id the assertions below must name.
    const auto client = text(json(added).at("Authorization").at("ClientID"));
    const auto assertion = assertionFor(key_, client);

    struct Case {
        std::string name;
        std::string body;
        std::string error;
    };
    const std::string type = "client_assertion_type=urn%3Aietf%3Aparams%3Aoauth%3Aclient-assertion-type%3Ajwt-bearer";
    // Each case changes one part of a valid form post: the grant type, the assertion type, the
    // missing assertion, the signing key or the client. Only an unknown client is reported as
    // invalid_client; the rest are invalid_grant.
    const std::vector<Case> cases{
        {"other grant", "grant_type=password&" + type + "&client_assertion=" + assertion, "invalid_grant"},
        {"other assertion type", "grant_type=client_credentials&client_assertion_type=x&client_assertion=" + assertion,
         "invalid_grant"},
        {"no assertion", "grant_type=client_credentials&" + type, "invalid_grant"},
        {"other key", "grant_type=client_credentials&" + type + "&client_assertion=" + assertionFor(otherKey_, client),
         "invalid_grant"},
        {"unknown client",
         "grant_type=client_credentials&" + type + "&client_assertion=" + assertionFor(key_, "nobody"),
         "invalid_client"},
    };
    for (const auto& c : cases) {
        const auto answer = call("POST", "/_apis/oauth2/token", "", c.body);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_EQ(text(json(answer).at("error")), c.error) << c.name;
        // The signature segment of the valid assertion must never be echoed in an error body.
        EXPECT_EQ(answer.body.find(assertion.substr(assertion.rfind('.') + 1)), std::string::npos) << c.name;
    }
    // The failed exchanges leave the counter at zero, so it counts only verified assertions.
    EXPECT_EQ(adminRunner(0).at("verified_assertions").as_int64(), 0);
}

TEST_F(DevServiceTest, RecordsRequestsWithCredentialsMasked) {
    // Fetching a registration token is the single recorded request, a POST answered with 201.
    token("registration-token");
    call("GET", "/_admin/config");  // admin calls are not recorded
    const auto recorded = json(call("GET", "/_admin/requests"));
    ASSERT_EQ(recorded.at("count").as_int64(), 1);
    const auto& request = recorded.at("requests").at(0);
    EXPECT_EQ(request.at("seq").as_int64(), 1);
    EXPECT_EQ(text(request.at("method")), "POST");
    EXPECT_EQ(request.at("status").as_int64(), 201);
    // The first recorded header value is masked as ***.
    EXPECT_EQ(text(request.at("headers").at(0).at("value")), "***");
    // since=1 lists only requests after sequence 1, and there are none.
    EXPECT_EQ(json(call("GET", "/_admin/requests?since=1")).at("count").as_int64(), 0);
    const std::string all = call("GET", "/_admin/requests").body;
    // The encoded Basic credential appears nowhere in the recorded requests.
    EXPECT_EQ(all.find(common::Base64Encode("GitHub:devservice-pat")), std::string::npos);
}

TEST_F(DevServiceTest, InjectedFaultsAnswerBeforeTheRoutes) {
    // A fault limited to paths under /api/v3 with count 1 answers the next matching request with
    // 503; after that the route answers normally.
    ASSERT_EQ(call("POST", "/_admin/faults", "", R"({"path": "/api/v3", "status": 503, "count": 1})").status, 204);
    const auto target = fmt::format("{}/actions/runners/registration-token", kRepository);
    EXPECT_EQ(call("POST", target, pat()).status, 503);
    EXPECT_EQ(call("POST", target, pat()).status, 201);

    // Status 0 with a delay injects only latency. The route still answers 201, and the delay is
    // reported on the response.
    ASSERT_EQ(call("POST", "/_admin/faults", "", R"({"status": 0, "delay_ms": 40, "count": 1})").status, 204);
    const auto delayed = call("POST", target, pat());
    EXPECT_EQ(delayed.status, 201);
    EXPECT_EQ(delayed.delay, std::chrono::milliseconds(40));

    // With a status-500 rule installed the admin API still answers. Deleting the faults restores
    // normal answers, and a status such as 42 is refused with 400.
    ASSERT_EQ(call("POST", "/_admin/faults", "", R"({"status": 500, "count": 0})").status, 204);
    EXPECT_EQ(call("GET", "/_admin/config").status, 200);  // the admin API is never faulted
    EXPECT_EQ(call("DELETE", "/_admin/faults").status, 204);
    EXPECT_EQ(call("POST", target, pat()).status, 201);
    EXPECT_EQ(call("POST", "/_admin/faults", "", R"({"status": 42})").status, 400);

    const auto statuses = json(call("GET", "/_admin/requests")).at("requests");
    // The faulted request is still recorded, as the first entry with status 503.
    EXPECT_EQ(statuses.at(0).at("status").as_int64(), 503);
}

TEST_F(DevServiceTest, ConnectionDataAnnouncesEveryResource) {
    const auto target = fmt::format("{}/_apis/connectionData?connectOptions=1&lastChangeId=-1&lastChangeId64=-1",
                                    kTenant);
    // Connection data answers without credentials. The set of announced identifiers must equal the
    // set of resource IDs listed below, with nothing extra or missing.
    const auto anonymous = call("GET", target);
    ASSERT_EQ(anonymous.status, 200);
    std::set<std::string> identifiers;
    const auto data = json(anonymous);
    for (const auto& definition : data.at("locationServiceData").at("serviceDefinitions").as_array()) {
        identifiers.insert(text(definition.at("identifier")));
    }
    std::set<std::string> resources;
    for (const auto& resource : {protocol::kPools, protocol::kAgents, protocol::kSessions, protocol::kMessages,
                                 protocol::kAcquireJob, protocol::kRenewJob, protocol::kJobEvents, protocol::kTimelines,
                                 protocol::kLogs, protocol::kConsoleLines, protocol::kActionDownloadInfo}) {
        resources.emplace(resource.ID);
    }
    EXPECT_EQ(identifiers, resources);
    // A bad bearer token is refused even though no token at all is accepted, and a valid service
    // token also gets 200.
    EXPECT_EQ(call("GET", target, "bearer not-a-token").status, 401);
    const auto service = "bearer " + authenticate("register", token("registration-token")).Token;
    EXPECT_EQ(call("GET", target, service).status, 200);

    // TenantRoutePattern puts each named parameter, in braces, into the resource's route under
    // /tenant/{tenant}.
    EXPECT_EQ(TenantRoutePattern(protocol::kAgents.ID, {"poolId"}),
              "/tenant/{tenant}/_apis/distributedtask/pools/{poolId}/agents");
    EXPECT_EQ(TenantRoutePattern(protocol::kConsoleLines.ID,
                                 {"scopeIdentifier", "hubName", "planId", "timelineId", "recordId"}),
              "/tenant/{tenant}/_apis/distributedtask/{scopeIdentifier}/hubs/{hubName}/plans/{planId}/timelines/"
              "{timelineId}/records/{recordId}/feed");
}

}  // namespace
}  // namespace skerrow::devservice
