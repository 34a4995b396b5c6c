/*
 * Tests the client-credentials token exchange: the signed client-assertion JWT, Authorize posting
 * it to the token endpoint, and a connection renewing its token once after a 401. One RSA key,
 * generated once, is shared by all tests. It signs the assertions, and verify uses it with OpenSSL
 * to check their signatures. A local TinyHttpServer answers the requests and records each one, so
 * the headers and bodies that were sent can be inspected afterward.
 */
#include "protocol/token_exchange.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "common/base64.h"
#include "common/json.h"
#include "common/strings.h"
#include "common/url.h"
#include "protocol/vss_connection.h"
#include "support/tiny_http_server.h"

namespace skerrow::protocol {
namespace {

using skerrow::testing::HttpAnswer;
using skerrow::testing::HttpExchange;
using skerrow::testing::TinyHttpServer;

const common::RsaPrivateKey& key() {
    // Generating a 2048-bit key is slow, so a function-local static creates it once per process.
    // The dereference assumes generation succeeds.
    static const auto k = *common::RsaPrivateKey::Generate(2048);
    return k;
}

TaskAgent agentFor(const std::string& tokenURL) {
    TaskAgent agent;
    // Only these two fields are needed: the assertion's aud comes from AuthorizationURL, and iss
    // and sub come from ClientID.
    agent.Authorization.AuthorizationURL = tokenURL;
    agent.Authorization.ClientID = "client-1";
    return agent;
}

// Header and claims of a compact JWT, after checking its signature.
std::pair<boost::json::object, boost::json::object> verify(const std::string& jwt) {
    auto parts = common::SplitString(jwt, ".");
    EXPECT_EQ(parts.size(), 3u);
    auto header = boost::json::parse(*common::Base64URLDecode(parts[0])).as_object();
    auto claims = boost::json::parse(*common::Base64URLDecode(parts[1])).as_object();
    auto signature = *common::Base64URLDecode(parts[2]);
    std::string input = parts[0] + "." + parts[1];

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx is owned by ctx and freed along with it. It is filled in here so that padding can be
    // set on it below.
    EXPECT_EQ(EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key().Get()), 1);
    // PS256 needs PSS padding, a 32-byte salt (the SHA-256 digest length) and MGF1 over SHA-256,
    // or verification fails. RS256 keeps the default PKCS#1 v1.5 padding.
    if (header.at("alg") == "PS256") {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256());
    }
    EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()),
              1)
        << "signature of " << header.at("alg");
    EVP_MD_CTX_free(ctx);
    return {header, claims};
}

TEST(ClientAssertionTest, ClaimsAndAlgorithmChoice) {
    struct Case {
        const char* properties;
        const char* alg;
    };
    // PS256 is chosen when ServerUrlV2 is a non-empty string or RequireFipsCryptography is the
    // boolean true. An empty URL, or the typed-string form of true, leaves the default RS256.
    const Case cases[] = {
        {"{}", "RS256"},
        {R"({"ServerUrlV2": "https://broker.example"})", "PS256"},
        {R"({"RequireFipsCryptography": true})", "PS256"},
        {R"({"RequireFipsCryptography": {"$type": "System.String", "$value": "true"}})", "RS256"},
        {R"({"ServerUrlV2": ""})", "RS256"},
    };
    for (const auto& c : cases) {
        auto agent = agentFor("https://token.example/oauth2/token");
        ASSERT_TRUE(common::json::Unmarshal(c.properties, agent.Properties));
        auto jwt = ClientAssertion(agent, key());
        ASSERT_TRUE(jwt) << jwt.error().Message();
        auto [header, claims] = verify(*jwt);
        EXPECT_EQ(header.at("alg"), c.alg) << c.properties;
        // Comparing the serialised header checks its key order and that it holds nothing but alg
        // and typ.
        EXPECT_EQ(boost::json::serialize(header), std::string(R"({"alg":")") + c.alg + R"(","typ":"JWT"})");
        EXPECT_EQ(claims.at("aud"), "https://token.example/oauth2/token");
        EXPECT_EQ(claims.at("iss"), "client-1");
        EXPECT_EQ(claims.at("sub"), "client-1");
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                       .count();
        auto iat = claims.at("iat").as_int64();
        // iat is set about 30 seconds before the current time, with 5 seconds of tolerance. nbf
        // equals iat and exp is 300 seconds later, which gives a five-minute window.
        EXPECT_NEAR(static_cast<double>(iat), static_cast<double>(now - 30), 5);
        EXPECT_EQ(claims.at("nbf").as_int64(), iat);
        EXPECT_EQ(claims.at("exp").as_int64(), iat + 300);
        std::vector<std::string> order;
        for (const auto& entry : claims) order.emplace_back(entry.key());
        // Claims follow alphabetical order except for jti, which sits between exp and iat.
        EXPECT_EQ(order, (std::vector<std::string>{"aud", "exp", "jti", "iat", "iss", "nbf", "sub"}));
    }
    auto agent = agentFor("https://token.example/t");
    auto first = verify(*ClientAssertion(agent, key())).second;
    auto second = verify(*ClientAssertion(agent, key())).second;
    // Two assertions for the same agent have different jti values, so every assertion carries a
    // fresh identifier.
    EXPECT_NE(first.at("jti"), second.at("jti"));
}

TEST(AuthorizeTest, PostsTheFormAndReportsFailures) {
    TinyHttpServer server([](const HttpExchange& e) {
        // Only /denied returns a 401, which exercises the error text; any other path grants a
        // token.
        if (e.Target == "/denied") return HttpAnswer{401, {}, R"({"error":"invalid_client"})"};
        return HttpAnswer{200, {}, R"({"access_token":"fresh","expires_in":3600,"token_type":"bearer"})"};
    });
    common::http::Client client;
    auto token = Authorize(agentFor(server.URL() + "/token"), client, key());
    ASSERT_TRUE(token) << token.error().Message();
    EXPECT_EQ(token->AccessToken, "fresh");
    auto sent = server.Requests().at(0);
    EXPECT_EQ(sent.Headers["content-type"], "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(sent.Headers["accept"], "application/json");
    // The form starts with client_assertion, followed by the URL-encoded assertion type and then
    // grant_type, in that order.
    EXPECT_EQ(sent.Body.rfind("client_assertion=", 0), 0u);
    EXPECT_NE(sent.Body.find("&client_assertion_type=urn%3Aietf%3Aparams%3Aoauth%3Aclient-assertion-type%3Ajwt-bearer"
                             "&grant_type=client_credentials"),
              std::string::npos);

    auto denied = Authorize(agentFor(server.URL() + "/denied"), client, key());
    ASSERT_FALSE(denied);
    // A non-success status puts both the code and the raw response body into the error message.
    EXPECT_EQ(denied.error().Message(),
              R"(Failed to Authorize, service responded with code 401: {"error":"invalid_client"})");

    std::string closedURL;
    {
        TinyHttpServer gone([](const HttpExchange&) { return HttpAnswer{}; });
        closedURL = gone.URL() + "/token";
    }
    auto unreachable = Authorize(agentFor(closedURL), client, key());
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().Message().rfind("Failed to Authorize: ", 0), 0u);
}

TEST(AuthorizeTest, AConnectionRenewsItsTokenOnceOn401) {
    TinyHttpServer server([](const HttpExchange& e) {
        // Only the token fresh is accepted. The first call with stale gets a 401, which leads to a
        // token request and then a retry of the call with the same body.
        if (e.Target == "/token") return HttpAnswer{200, {}, R"({"access_token":"fresh"})"};
        if (e.Headers.contains("authorization") && e.Headers.at("authorization") == "bearer fresh") {
            return HttpAnswer{200, {}, e.Body};
        }
        return HttpAnswer{401, {}, "expired"};
    });
    VssConnection connection;
    connection.Token = "stale";
    connection.TaskAgent = agentFor(server.URL() + "/token");
    connection.Key = key();
    std::string answer;
    auto status = connection.RequestWithContext2(common::Context::Background(), "POST", server.URL() + "/call", "",
                                                 RequestBody::Raw("same body"), ResponseTarget::Raw(answer));
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(connection.Token, "fresh");
    EXPECT_EQ(answer, "same body");
    // Three requests are the failed call, the token request and the retry. A fourth would mean a
    // second renewal.
    EXPECT_EQ(server.Requests().size(), 3u);
}

}  // namespace
}  // namespace skerrow::protocol
