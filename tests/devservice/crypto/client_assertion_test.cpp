/*
 * Checks that client assertions are decoded and verified as the token exchange needs. Tokens come
 * from SignAssertion, are read by DecodeClientAssertion, and are checked by VerifyClientAssertion
 * against the public half of key_ at the fixed time kNow. Two keys are generated once for the
 * suite and shared by every test. Refusal tests start from valid runner claims, change one thing
 * and expect a named error. Malformed tokens must be refused without any part of them appearing in
 * the error.
 */
#include "devservice/crypto/client_assertion.h"

#include <functional>

#include <gtest/gtest.h>

#include "devservice/assertion_signer.h"

namespace skerrow::devservice {
namespace {

constexpr std::string_view kClient = "0f4b2c7e-1111-4a2b-9c3d-5e6f7a8b9c0d";
constexpr std::string_view kAudience = "http://127.0.0.1:4000/_apis/oauth2/token";
// Seconds since the epoch; every time check in this file is judged against this instant, so no
// test depends on the wall clock.
constexpr std::int64_t kNow = 1'800'000'000;

class ClientAssertionTest : public ::testing::Test {
protected:
    // Key generation is slow, so it runs once per suite; after that the tests only read the keys.
    static void SetUpTestSuite() {
        key_ = common::RsaPrivateKey::Generate(kTestKeyBits).value();
        otherKey_ = common::RsaPrivateKey::Generate(kTestKeyBits).value();
    }

    static common::Status verify(const std::string& token) {
        auto assertion = DecodeClientAssertion(token);
        if (!assertion) return common::Fail(assertion.error());
        // The verifying key is always rebuilt from key_ through the same record a runner
        // registers, so anything signed with otherKey_ must fail the signature check.
        const auto key = RsaPublicKey::FromPublicKey(PublicKeyOf(key_)).value();
        return VerifyClientAssertion(*assertion, key, kClient, kAudience,
                                     std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    }

    static inline common::RsaPrivateKey key_;
    static inline common::RsaPrivateKey otherKey_;
};

TEST_F(ClientAssertionTest, AcceptsWhatARunnerSignsWithEitherAlgorithm) {
    for (const auto* alg : {"RS256", "PS256"}) {
        const auto verified = verify(SignAssertion(key_, alg, RunnerClaims(kClient, kAudience, kNow)));
        EXPECT_TRUE(verified.has_value()) << alg << ": " << verified.error().Message();
    }
}

// Each value sits exactly on a limit. An nbf 60 seconds ahead is still allowed. An iat 3599
// seconds back with exp 1 second ahead gives a lifetime of 3600 seconds. An exp one second after
// kNow is not yet expired.
TEST_F(ClientAssertionTest, AcceptsTheEdgesOfTheClockSkewAndLifetime) {
    auto claims = RunnerClaims(kClient, kAudience, kNow);
    claims.nbf = kNow + 60;
    claims.iat = kNow - 3599;
    claims.exp = kNow + 1;
    const auto verified = verify(SignAssertion(key_, "RS256", claims));
    EXPECT_TRUE(verified.has_value()) << verified.error().Message();
}

TEST_F(ClientAssertionTest, RefusesEachFailingCheckByName) {
    struct Case {
        std::string name;
        std::string alg;
        const common::RsaPrivateKey* key;
        std::function<void(AssertionClaims&)> change;
        std::string error;
    };
    const auto none = [](AssertionClaims&) {};
    // HS256 and none are still RSA-signed by SignAssertion, so those cases show the algorithm is
    // refused from the header alone. exp = kNow is refused while kNow + 1 passes, so expiry starts
    // at exactly exp. nbf = kNow + 61 is one second past the allowed skew.
    const std::vector<Case> cases{
        {"signed with another key", "RS256", &otherKey_, none, "signature does not verify"},
        {"PS256 signature under another key", "PS256", &otherKey_, none, "signature does not verify"},
        {"HMAC algorithm", "HS256", &key_, none, "unsupported signature algorithm"},
        {"no algorithm", "none", &key_, none, "unsupported signature algorithm"},
        {"other issuer", "RS256", &key_, [](auto& c) { c.iss = "someone-else"; }, "iss is not the client id"},
        {"other subject", "RS256", &key_, [](auto& c) { c.sub = "someone-else"; }, "sub is not the client id"},
        {"other audience", "RS256", &key_, [](auto& c) { c.aud += "/"; }, "aud is not the token endpoint"},
        {"no token id", "RS256", &key_, [](auto& c) { c.jti.clear(); }, "jti is missing"},
        {"no expiry", "RS256", &key_, [](auto& c) { c.exp.reset(); }, "exp, nbf and iat are required"},
        {"no not-before", "RS256", &key_, [](auto& c) { c.nbf.reset(); }, "exp, nbf and iat are required"},
        {"no issue time", "RS256", &key_, [](auto& c) { c.iat.reset(); }, "exp, nbf and iat are required"},
        {"expired now", "RS256", &key_, [](auto& c) { c.exp = kNow; }, "assertion has expired"},
        {"valid only later", "RS256", &key_, [](auto& c) { c.nbf = kNow + 61; }, "assertion is not valid yet"},
        {"lifetime over an hour", "RS256", &key_,
         [](auto& c) {
             // From 3601 seconds back to 1 second ahead is 3602 seconds, two more than the 3600
             // accepted above.
             c.iat = kNow - 3601;
             c.exp = kNow + 1;
         },
         "not a lifetime"},
        {"issued after expiry", "RS256", &key_, [](auto& c) { c.iat = *c.exp; }, "not a lifetime"},
        {"far-past issue time", "RS256", &key_, [](auto& c) { c.iat = INT64_MIN; }, "not a lifetime"},
    };
    // Fresh runner claims for each case mean only that case's change can cause the refusal. For
    // the INT64_MIN issue time, the span up to exp does not fit in an int64, and the token must
    // still be refused as not a lifetime.
    for (const auto& c : cases) {
        auto claims = RunnerClaims(kClient, kAudience, kNow);
        c.change(claims);
        const auto verified = verify(SignAssertion(*c.key, c.alg, claims));
        // ASSERT ends the test at the first case that is wrongly accepted, since an accepted
        // result has no error message to check.
        ASSERT_FALSE(verified.has_value()) << c.name;
        EXPECT_NE(verified.error().Message().find(c.error), std::string::npos)
            << c.name << ": " << verified.error().Message();
    }
}

TEST_F(ClientAssertionTest, RefusesMalformedTokensWithoutQuotingThem) {
    const std::string valid = SignAssertion(key_, "RS256", RunnerClaims(kClient, kAudience, kNow));
    // Takes the middle (claims) segment. For "h.c.s" the first dot is at 1 and the last at 3,
    // giving substr(2, 1) = "c".
    const std::string claimsOf = valid.substr(valid.find('.') + 1, valid.rfind('.') - valid.find('.') - 1);
    // SECRET marks text that must never be echoed. The cases cover an empty token; tokens with
    // one, two and four segments; a bad header; a header that is not JSON; a claim of the wrong
    // type; and a padded signature.
    const std::vector<std::string> tokens{
        "",
        "SECRETSECRET",
        "SECRET.SECRET",
        valid + ".SECRET",
        "SECRET!." + claimsOf + ".c2ln",                                    // header not base64url
        "U0VDUkVU." + claimsOf + ".c2ln",                                   // header not JSON
        valid.substr(0, valid.find('.')) + ".eyJleHAiOiJTRUNSRVQifQ.c2ln",  // "exp": "SECRET"
        valid.substr(0, valid.rfind('.')) + ".SECRET=",                     // padding in the signature
    };
    for (const auto& token : tokens) {
        const auto decoded = DecodeClientAssertion(token);
        ASSERT_FALSE(decoded.has_value()) << token;
        // The error has to describe the fault without quoting any piece of the token.
        EXPECT_EQ(decoded.error().Message().find("SECRET"), std::string::npos) << decoded.error().Message();
    }
}

}  // namespace
}  // namespace skerrow::devservice
