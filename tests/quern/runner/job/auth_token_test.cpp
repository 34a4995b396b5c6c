/*
 * Tests CreateAuthorizationToken. With the signing-key variable unset, it fails with a message
 * naming that variable. With the variable set, it returns an HS256 JWT whose header, seven claims
 * and signature are checked. TearDown unsets the variable after each test, so a key set in one
 * test does not reach the next.
 */
#include "quern/runner/job/auth_token.h"

#include <cstdlib>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/jwt.h"
#include "common/strings.h"

namespace quern::runner {
namespace {

// Sets the signing key for one test and restores the environment after it.
class AuthTokenTest : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv(kTokenSigningKeyVariable); }
};

TEST_F(AuthTokenTest, WithoutASigningKeyNoTokenIsMade) {
    ::unsetenv(kTokenSigningKeyVariable);
    auto token = CreateAuthorizationToken(1, 2, 3);
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().Contains(kTokenSigningKeyVariable)) << token.error().Message();
}

TEST_F(AuthTokenTest, CarriesTheJobClaimsSignedWithHS256) {
    ::setenv(kTokenSigningKeyVariable, "shared secret", 1);
    auto before = std::time(nullptr);
    auto token = CreateAuthorizationToken(7, 8, 9);
    ASSERT_TRUE(token) << token.error().Message();
    auto parts = common::SplitString(*token, ".");
    ASSERT_EQ(parts.size(), 3u);

    auto header = boost::json::parse(*common::Base64URLDecode(parts[0])).as_object();
    EXPECT_EQ(header.at("alg"), "HS256");
    EXPECT_EQ(header.at("typ"), "JWT");

    auto claimsText = *common::Base64URLDecode(parts[1]);
    // exp must come first in the serialized claims, because the signature is recomputed over this
    // exact text.
    EXPECT_TRUE(claimsText.starts_with("{\"exp\":")) << claimsText;
    auto claims = boost::json::parse(claimsText).as_object();
    EXPECT_EQ(claims.at("scp"), "Actions.Results:8:9");
    EXPECT_EQ(claims.at("TaskID"), 7);
    EXPECT_EQ(claims.at("RunID"), 8);
    EXPECT_EQ(claims.at("JobID"), 9);
    // ac holds a JSON array encoded as a string, not as a nested array.
    EXPECT_EQ(claims.at("ac"), "[{\"Scope\":\"\",\"Permission\":2}]");
    auto nbf = claims.at("nbf").as_int64();
    EXPECT_GE(nbf, before);
    // The token is valid from nbf, which is no earlier than the test's start, for 86400 seconds.
    EXPECT_EQ(claims.at("exp").as_int64(), nbf + 24 * 60 * 60);
    EXPECT_EQ(claims.size(), 7u);
    EXPECT_EQ(*token, *common::jwt::SignHS256(claimsText, "shared secret"));
}

}  // namespace
}  // namespace quern::runner
