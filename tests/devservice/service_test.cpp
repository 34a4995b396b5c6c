/*
 * Implements the ServiceTest helpers that drive a DevService directly, without a server. send
 * builds a Request from a target and headers and hands it to Handle, along with a responder that
 * fulfils a promise; call waits on the resulting future. The higher helpers chain calls in the
 * order registration needs. A PAT gets a registration token, authenticating that token gives a
 * bearer, and the bearer adds an agent with the runner's public key. Finally, an assertion signed
 * for the agent's client ID is exchanged for an access token. Two RSA keys are generated once per
 * suite and shared by all its tests.
 */
#include "service_test.h"

#include <boost/json/parse.hpp>
#include <chrono>
#include <memory>

#include "assertion_signer.h"
#include "common/base64.h"
#include "common/json.h"

namespace skerrow::devservice {

void ServiceTest::SetUpTestSuite() {
    // Generating the keys once per suite keeps the RSA cost out of each test; value() throws if
    // generation fails.
    key_ = common::RsaPrivateKey::Generate(kTestKeyBits).value();
    otherKey_ = common::RsaPrivateKey::Generate(kTestKeyBits).value();
}

std::string ServiceTest::registrationURL() const { return baseURL_ + "/Octo/Hello"; }

std::future<Response> ServiceTest::send(const std::string& method, std::string_view target,
                                        const std::string& authorization, const std::string& body,
                                        const common::Context& client, bool fromLoopback) {
    Request request;
    request.method = method;
    // A target that ParseTarget refuses is flagged as a failure, but the request is still handed
    // to the service.
    EXPECT_TRUE(ParseTarget(target, request).has_value()) << target;
    // An empty authorization means the request carries no Authorization header at all.
    if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
    request.body = body;
    // baseURL is the address the service's answers point the client back at.
    request.baseURL = baseURL_;
    request.fromLoopback = fromLoopback;
    request.context = client;
    // The promise lives in a shared_ptr that the responder captures, so it outlives send when the
    // service answers later. If the service drops the responder without answering, get() throws
    // broken_promise.
    auto answer = std::make_shared<std::promise<Response>>();
    auto future = answer->get_future();
    service_.Handle(request, [answer](Response response) { answer->set_value(std::move(response)); });
    return future;
}

Response ServiceTest::call(const std::string& method, std::string_view target, const std::string& authorization,
                           const std::string& body, bool fromLoopback) {
    auto answer = send(method, target, authorization, body, common::Context::Background(), fromLoopback);
    // A request that is never answered fails the test after 30 seconds and yields a default
    // Response instead of blocking forever.
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << method << " " << target << " got no answer";
        return Response{};
    }
    return answer.get();
}

boost::json::value ServiceTest::json(const Response& response) { return boost::json::parse(response.body); }

std::string ServiceTest::text(const boost::json::value& value) { return std::string(value.as_string()); }

std::string ServiceTest::pat() { return "Basic " + common::Base64Encode("GitHub:devservice-pat"); }

std::string ServiceTest::token(std::string_view kind, std::string_view scopePath) {
    // With the default scope this posts to
    // "/api/v3/repos/octo/hello/actions/runners/registration-token" and expects 201 with a token
    // field.
    const auto answer = call("POST", fmt::format("{}/actions/runners/{}", scopePath, kind), pat());
    EXPECT_EQ(answer.status, 201) << answer.body;
    return text(json(answer).at("token"));
}

protocol::GitHubAuthResult ServiceTest::authenticate(const std::string& event, const std::string& token,
                                                     const std::string& url) {
    // The body's url defaults to registrationURL(), and runner_event carries the event passed in,
    // such as "register".
    const auto answer = call("POST", "/api/v3/actions/runner-registration", "RemoteAuth " + token,
                             fmt::format(R"({{"url":"{}","runner_event":"{}"}})", url.empty() ? registrationURL() : url,
                                         event));
    EXPECT_EQ(answer.status, 200) << answer.body;
    protocol::GitHubAuthResult result;
    EXPECT_TRUE(common::json::Unmarshal(answer.body, result).has_value());
    return result;
}

Response ServiceTest::exchange(const std::string& assertion) {
    return call("POST", "/_apis/oauth2/token", "",
                "grant_type=client_credentials&client_assertion_type=urn%3Aietf%3Aparams%3Aoauth%3Aclient-"
                "assertion-type%3Ajwt-bearer&client_assertion=" +
                    assertion);
}

std::string ServiceTest::assertionFor(const common::RsaPrivateKey& key, std::string_view clientID,
                                      std::string_view alg) const {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The assertion's audience is the token endpoint on baseURL_, and the claims carry the current
    // time in whole seconds since the epoch.
    return SignAssertion(key, alg, RunnerClaims(clientID, fmt::format("{}/_apis/oauth2/token", baseURL_), now));
}

RegisteredRunner ServiceTest::registerRunner(const std::string& name, const common::RsaPrivateKey& key) {
    // The token from the auth result is sent with a lowercase "bearer" scheme to the tenant's
    // agent endpoint.
    const auto service = "bearer " + authenticate("register", token("registration-token")).Token;
    protocol::TaskAgent agent;
    agent.Name = name;
    agent.Authorization.PublicKey = PublicKeyOf(key);
    // With kTenant this is "/tenant/octo~hello/_apis/distributedtask/pools/1/agents".
    const auto added = call("POST", fmt::format("{}/_apis/distributedtask/pools/1/agents", kTenant), service,
                            common::json::Marshal(agent));
    EXPECT_EQ(added.status, 200) << added.body;
    RegisteredRunner runner;
    EXPECT_TRUE(common::json::Unmarshal(added.body, runner.Agent).has_value());
    // The client ID comes from the answer to the add, so the exchange can only happen after the
    // agent is added.
    const auto issued = exchange(assertionFor(key, runner.Agent.Authorization.ClientID));
    EXPECT_EQ(issued.status, 200) << issued.body;
    runner.Authorization = "Bearer " + text(json(issued).at("access_token"));
    return runner;
}

}  // namespace skerrow::devservice
