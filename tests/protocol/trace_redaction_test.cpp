/*
 * Tests RedactBody, which rewrites a request or response body for trace output so that credentials
 * are masked and the rest of the text stays readable. A table of cases covers JSON token keys,
 * secret variables, endpoint authorization parameters, context-data pairs, mask hints, bearer
 * tokens in free text, and form fields. Each case names the substrings that must disappear and
 * those that must remain. A second test runs the job-message fixture files through the same
 * function.
 */
#include "protocol/trace_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/fs.h"

namespace skerrow::protocol {
namespace {

// Each body keeps what it shows and loses every secret it holds.
TEST(TraceRedactionTest, HidesEveryCredentialOfABody) {
    struct Case {
        std::string_view name;
        std::string body;
        std::vector<std::string_view> hidden;
        std::vector<std::string_view> kept;
    };
    // Whether a value is masked depends on context. A variable's value is hidden only when
    // isSecret or IsSecret is true. Every endpoint authorization parameter is hidden whatever its
    // name. A context-data value is hidden when its k is token.
    const std::vector<Case> cases{
        {"token keys",
         R"({"token":"t0ps3cret","url":"u","nested":[{"access_token":"a1"}]})",
         {"t0ps3cret", "a1"},
         {R"("url":"u")"}},
        {"secret variable",
         R"({"variables":{"DEPLOY":{"value":"s3cr3t","isSecret":true},"PLAIN":{"value":"p"}}})",
         {"s3cr3t"},
         {R"("value":"p")"}},
        {"run-service variable",
         R"({"Variables":{"system.github.token":{"Value":"ghs_abc","IsSecret":true},"x":{"Value":"v","IsSecret":false}}})",
         {"ghs_abc"},
         {R"("Value":"v")"}},
        {"endpoint authorization",
         R"({"Resources":{"Endpoints":[{"Name":"SystemVssConnection","Authorization":{"Scheme":"OAuth",
             "Parameters":{"AccessToken":"jobtok","IdToken":"idtok","Other":"otherval"}}}]}})",
         {"jobtok", "idtok", "otherval"},
         {R"("Scheme":"OAuth")", "SystemVssConnection"}},
        {"authorization text", R"({"headers":{"Authorization":"RemoteAuth regtok"}})", {"regtok"}, {}},
        {"context data pair",
         R"({"contextData":{"github":{"t":2,"d":[{"k":"token","v":"ghs_ctx"},{"k":"ref","v":"main"}]}}})",
         {"ghs_ctx"},
         {R"({"k":"ref","v":"main"})"}},
        {"mask hints", R"({"mask":[{"type":"regex","value":"hint-secret"}]})", {"hint-secret"}, {R"("type":"regex")"}},
        {"bearer inside a JSON text",
         R"({"message":"sent Authorization: Bearer eyJabc.def for x"})",
         {"eyJabc.def"},
         {"Bearer ***", "for x"}},
        {"form", "client_assertion=jwt.jwt.jwt&grant_type=x", {"jwt.jwt.jwt"}, {"grant_type=x"}},
        {"plain text", "<html>401: bearer  tok-en_1 was refused</html>", {"tok-en_1"}, {"bearer  *** was refused"}},
        {"no token after the word",
         R"({"grant":"jwt-bearer x","last":"bearer"})",
         {},
         {R"("grant":"jwt-bearer x")", R"("last":"bearer")"}},
    };
    for (const auto& c : cases) {
        // Searching for each secret catches it whether it was replaced or removed. Kept strings
        // must survive verbatim, including the *** put in place of a bearer token.
        auto shown = RedactBody(c.body);
        for (auto secret : c.hidden) EXPECT_EQ(shown.find(secret), std::string::npos) << c.name << ": " << shown;
        for (auto kept : c.kept) EXPECT_NE(shown.find(kept), std::string::npos) << c.name << ": " << shown;
    }
}

// The job messages of the fixtures, printed as --trace prints them: none of
// their secret values is left.
TEST(TraceRedactionTest, JobMessagesShowNoSecret) {
    for (const auto* fixture : {"run_steps.json", "minimal.json", "matrix_uses.json"}) {
        // SKERROW_FIXTURES_DIR is supplied at build time. If any fixture cannot be read, the
        // ASSERT ends the whole test.
        auto text = common::ReadFile(std::string(SKERROW_FIXTURES_DIR) + "/job_messages/" + fixture);
        ASSERT_TRUE(text) << fixture;
        auto shown = RedactBody(*text);
        for (std::string_view secret :
             {"ghs_placeholderTokenValue", "s3cr3t-deploy-key", "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9", "minimal-token",
              "ghs_matrixTokenPlaceholder", "matrix.signature"}) {
            EXPECT_EQ(shown.find(secret), std::string::npos) << fixture << ": " << secret;
        }
        // The endpoint name survives, which shows that values are masked while the structure
        // around them stays.
        EXPECT_NE(shown.find("SystemVssConnection"), std::string::npos) << fixture;
    }
}

}  // namespace
}  // namespace skerrow::protocol
