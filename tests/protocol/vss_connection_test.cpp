/*
 * Tests VssConnection's request path: route templating and query handling in BuildURL, the headers
 * and api-version it sends, how each kind of answer is decoded or reported, the lack of a token
 * request when there are no agent credentials, and credential masking in trace output. Each test
 * builds its own connection and a local TinyHttpServer that records every request, so the
 * assertions check what was actually sent. RequestWithContext2 is the single entry point. Its
 * RequestBody and ResponseTarget arguments select a JSON, raw or empty body on each side.
 */
#include "protocol/vss_connection.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "protocol/wire.h"
#include "support/tiny_http_server.h"

namespace skerrow::protocol {
namespace {

using skerrow::testing::HttpAnswer;
using skerrow::testing::HttpExchange;
using skerrow::testing::TinyHttpServer;

TEST(VssConnectionTest, BuildURLFillsPlaceholdersCleansAndSortsTheQuery) {
    VssConnection connection;
    // The tenant's path prefix and its own query z=1 appear in every built URL, merged with the
    // call's query.
    connection.TenantURL = "https://pipelines.example/tenant/?z=1";
    struct Case {
        std::string routeTemplate;
        RouteValues values;
        common::url::Values query;
        std::string url;
    };
    // Placeholders with no value collapse together with repeated slashes, and the trailing slash
    // is dropped. The query is sorted by key and form-encoded, with a space becoming + and &
    // becoming %26.
    const Case cases[] = {
        {"/_apis/{area}/{resource}/{poolId}/{sessionId}",
         {{"area", "distributedtask"}, {"resource", "sessions"}, {"poolId", "1"}},
         {},
         "https://pipelines.example/tenant/_apis/distributedtask/sessions/1?z=1"},
        {"//_apis//{area}///{missing}/x/",
         {{"area", "a"}},
         {{"b", {"2"}}, {"a", {"x y", "&"}}},
         "https://pipelines.example/tenant/_apis/a/x?a=x+y&a=%26&b=2&z=1"},
        // "{}" is no placeholder, nor is an unclosed brace
        {"/x/{}/{name", {}, {}, "https://pipelines.example/tenant/x/%7B%7D/%7Bname?z=1"},
    };
    for (const auto& c : cases) {
        auto url = connection.BuildURL(c.routeTemplate, c.values, c.query);
        ASSERT_TRUE(url) << url.error().Message();
        EXPECT_EQ(*url, c.url) << c.routeTemplate;
    }
}

struct Echo {
    std::string Text;
    // Echo maps its one field to the JSON key text, for both the request body and the decoded
    // answer.
    static constexpr auto JSONFields() { return std::make_tuple(Field{"text", &Echo::Text}); }
};

TEST(VssConnectionTest, SendsTheServiceHeadersAndVersions) {
    // The text after the JSON object does not stop DecodeInto: the answer still decodes to ok.
    TinyHttpServer server([](const HttpExchange&) { return HttpAnswer{200, {}, R"({"text":"ok"} trailing)"}; });
    VssConnection connection;
    connection.Token = "secret-token";

    Echo answer;
    ASSERT_TRUE(connection.RequestWithContext2(common::Context::Background(), "POST",
                                               server.URL() + "/a?b=1&api-version=0", "5.1-preview",
                                               JSONBody(Echo{"hi"}), DecodeInto(answer)));
    EXPECT_EQ(answer.Text, "ok");
    connection.Token.clear();
    connection.AuthHeader = "RemoteAuth reg";
    ASSERT_TRUE(connection.RequestWithContext2(common::Context::Background(), "GET", server.URL() + "/plain", "",
                                               RequestBody{}, ResponseTarget{}));

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    auto& versioned = requests[0];
    // The api-version argument replaces the one already in the URL, and the query is re-sorted.
    EXPECT_EQ(versioned.Target, "/a?api-version=5.1-preview&b=1");
    // The version is also appended to content-type and accept. These headers, the e2eid and
    // session IDs, and the fed-auth header are all absent from the second call, which had neither
    // a version nor a body.
    EXPECT_EQ(versioned.Headers["content-type"], "application/json; charset=utf-8; api-version=5.1-preview");
    EXPECT_EQ(versioned.Headers["accept"], "application/json; api-version=5.1-preview");
    // With Token set, the bearer scheme is used. Once Token is cleared, AuthHeader is sent as it
    // stands.
    EXPECT_EQ(versioned.Headers["authorization"], "bearer secret-token");
    EXPECT_EQ(versioned.Headers["user-agent"], "skerrow/v0.11.0");
    EXPECT_EQ(versioned.Headers["x-tfs-fedauthredirect"], "Suppress");
    EXPECT_EQ(versioned.Headers["x-vss-e2eid"].size(), 36u);
    EXPECT_NE(versioned.Headers["x-tfs-session"], versioned.Headers["x-vss-e2eid"]);
    // The JSON request body ends with a newline.
    EXPECT_EQ(versioned.Body, "{\"text\":\"hi\"}\n");

    auto& plain = requests[1];
    EXPECT_EQ(plain.Target, "/plain");
    EXPECT_EQ(plain.Headers["authorization"], "RemoteAuth reg");
    for (const char* absent : {"accept", "content-type", "x-vss-e2eid", "x-tfs-session", "x-tfs-fedauthredirect"}) {
        EXPECT_FALSE(plain.Headers.contains(absent)) << absent;
    }
}

TEST(VssConnectionTest, AnswerKinds) {
    TinyHttpServer server([](const HttpExchange& e) {
        if (e.Target == "/empty") return HttpAnswer{204, {}, ""};
        if (e.Target == "/blank") return HttpAnswer{200, {}, "  "};
        if (e.Target == "/raw") return HttpAnswer{200, {}, std::string("\0bytes", 6)};
        return HttpAnswer{404, {{"X-Detail", "d"}}, R"({"typeKey":"TaskAgentNotFoundException"})"};
    });
    VssConnection connection;
    auto ctx = common::Context::Background();
    Echo record;
    // A decode target turns an empty or whitespace-only answer into EndOfData. Without a target,
    // the same 204 counts as success.
    auto noContent = connection.RequestWithContext2(ctx, "GET", server.URL() + "/empty", "", {}, DecodeInto(record));
    ASSERT_FALSE(noContent);
    EXPECT_TRUE(noContent.error().Is(common::ErrorKind::EndOfData));
    EXPECT_TRUE(connection.RequestWithContext2(ctx, "GET", server.URL() + "/empty", "", {}, {}));
    auto blank = connection.RequestWithContext2(ctx, "GET", server.URL() + "/blank", "", {}, DecodeInto(record));
    ASSERT_FALSE(blank);
    EXPECT_TRUE(blank.error().Is(common::ErrorKind::EndOfData));

    std::string bytes;
    // A raw target receives the bytes unchanged, including the leading NUL. That is why the string
    // is built with an explicit length of 6.
    ASSERT_TRUE(connection.RequestWithContext2(ctx, "GET", server.URL() + "/raw", "", {}, ResponseTarget::Raw(bytes)));
    EXPECT_EQ(bytes, std::string("\0bytes", 6));

    auto failed = connection.RequestWithContext2(ctx, "DELETE", server.URL() + "/gone", "", {}, {});
    ASSERT_FALSE(failed);
    const auto& text = failed.error().Message();
    // The error text starts with the method, status and URL on one line, followed by the response
    // headers in CRLF form and the body.
    EXPECT_EQ(text.rfind("http failure: Http DELETE Request finished 404 " + server.URL() + "/gone\n", 0), 0u) << text;
    EXPECT_NE(text.find("X-Detail: d\r\n"), std::string::npos);
    EXPECT_NE(text.find("TaskAgentNotFoundException"), std::string::npos);
}

TEST(VssConnectionTest, NoTokenRequestWithoutAgentCredentials) {
    TinyHttpServer server([](const HttpExchange&) { return HttpAnswer{401, {}, "denied"}; });
    VssConnection connection;
    // With no TaskAgent set, a 401 fails at once and only one request reaches the server. Renewal
    // needs agent credentials to fetch a token.
    auto status = connection.RequestWithContext2(common::Context::Background(), "GET", server.URL() + "/x", "1.0", {},
                                                 {});
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Contains("http failure: "));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(VssConnectionTest, TraceHidesCredentials) {
    TinyHttpServer server([](const HttpExchange&) {
        return HttpAnswer{200, {{"Set-Cookie", "session=abc"}}, R"({"token":"t0ps3cret","url":"u"})"};
    });
    VssConnection connection;
    connection.Trace = true;
    connection.AuthHeader = "RemoteAuth registration-secret";
    std::string answer;
    ::testing::internal::CaptureStdout();
    auto status = connection.RequestWithContext2(common::Context::Background(), "POST", server.URL() + "/r", "",
                                                 RequestBody::Raw("client_assertion=jwt.jwt.jwt&grant_type=x"),
                                                 ResponseTarget::Raw(answer));
    // Trace output goes to standard output. There the Authorization header, the form assertion,
    // the response token and the cookie header must all be masked.
    auto trace = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status);
    EXPECT_EQ(trace.rfind("Http POST Request started " + server.URL() + "/r\nHeaders:\n", 0), 0u) << trace;
    EXPECT_NE(trace.find("\r\nAuthorization: ***\r\n"), std::string::npos) << trace;
    for (const char* secret : {"registration-secret", "jwt.jwt.jwt", "t0ps3cret", "session=abc"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(trace.find("grant_type=x"), std::string::npos);
    // Redaction applies only to the trace; the caller's answer keeps the real text.
    EXPECT_EQ(answer, R"({"token":"t0ps3cret","url":"u"})") << "the caller still gets the real answer";
}

}  // namespace
}  // namespace skerrow::protocol
