/*
 * Tests RoutePattern parsing and matching against decoded path segments, and Router dispatch among
 * patterns registered for several methods. Each case builds its Request through requestFor, so the
 * segments are decoded the way ParseTarget decodes them. The case then compares the captures, or
 * the response status and body. The router cases show three rules. Among routes of the request's
 * method, a literal segment beats a capture. A path that matches only under other methods gives
 * 405. No match at all gives 404. ParseTarget query decoding and the case-insensitive handling in
 * Request::Credential are checked as well.
 */
#include "devservice/server/router.h"

#include <gtest/gtest.h>

#include "devservice/test_request.h"

namespace skerrow::devservice {
namespace {

TEST(RoutePatternTest, RefusesInvalidPatterns) {
    // Each pattern is refused: an empty one, a relative one, an empty or unbalanced brace, a
    // capture mixed with literal text in one segment, and a capture name used twice.
    for (const auto* pattern : {"", "api/v3", "/a/{}", "/a/{b", "/a/b}", "/a/x{y}", "/a/{x}/b/{x}"}) {
        EXPECT_FALSE(RoutePattern::Parse(pattern).has_value()) << pattern;
    }
}

TEST(RoutePatternTest, MatchesWholeSegments) {
    struct Case {
        std::string pattern;
        std::string target;
        // nullopt expects no match, while an empty Captures expects a match that captures nothing.
        std::optional<Captures> captures;  // nothing: no match
    };
    const std::vector<Case> cases{
        {"/", "/", Captures{}},
        {"/_admin/runners", "/_admin/runners", Captures{}},
        {"/_admin/runners", "/_admin/runners/", std::nullopt},
        {"/_admin/runners", "/_admin/Runners", std::nullopt},
        {"/_admin/runners", "/_admin", std::nullopt},
        {"/repos/{owner}/{repo}", "/repos/octo/hello?x=1", Captures{{"owner", "octo"}, {"repo", "hello"}}},
        {"/repos/{owner}/{repo}", "/repos/octo%2Fcat/hello", Captures{{"owner", "octo/cat"}, {"repo", "hello"}}},
        {"/repos/{owner}/{repo}", "/repos//hello", std::nullopt},
        {"/repos/{owner}/{repo}", "/repos/octo/hello/more", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto pattern = RoutePattern::Parse(c.pattern).value();
        EXPECT_EQ(pattern.Match(requestFor("GET", c.target).segments), c.captures) << c.pattern << " " << c.target;
    }
}

TEST(RoutePatternTest, MatchesPrefixesByWholeSegments) {
    const auto pattern = RoutePattern::Parse("/tenant/{tenant}/_apis").value();
    // MatchPrefix allows more segments after the pattern, but the "_apisx" case shows it only
    // accepts whole-segment matches.
    EXPECT_TRUE(pattern.MatchPrefix(requestFor("GET", "/tenant/t/_apis/distributedtask/pools").segments));
    EXPECT_TRUE(pattern.MatchPrefix(requestFor("GET", "/tenant/t/_apis").segments));
    EXPECT_FALSE(pattern.MatchPrefix(requestFor("GET", "/tenant/t/_apisx").segments));
    // The root pattern has no segments, so it is a prefix of every path.
    EXPECT_TRUE(RoutePattern::Parse("/").value().MatchPrefix(requestFor("GET", "/anything/at/all").segments));
}

TEST(RouterTest, DispatchesToTheMostSpecificRouteOfTheMethod) {
    Router router;
    const auto answer = [](std::string name) {
        return [name](const Request&, const Captures& captures) {
            std::string text = name;
            for (const auto& [key, value] : captures) text += " " + key + "=" + value;
            return Response::JSON(200, text);
        };
    };
    // The capture-first route is added before the literal-first one, so the expected winner for
    // /a/b/c shows that specificity decides, not the order of registration.
    router.Add("GET", "/a/{x}/c", answer("capture-first"));
    router.Add("GET", "/a/b/{y}", answer("literal-first"));
    router.Add("DELETE", "/a/b/c", answer("delete"));
    router.Add("GET", "/a/{x}/{y}", answer("captures"));

    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string body;
    };
    const std::vector<Case> cases{
        {"GET", "/a/b/c", 200, "literal-first y=c"},
        {"GET", "/a/z/c", 200, "capture-first x=z"},
        {"GET", "/a/z/q", 200, "captures x=z y=q"},
        {"DELETE", "/a/b/c", 200, "delete"},
        {"PUT", "/a/b/c", 405, R"({"message":"Method Not Allowed"})"},
        {"GET", "/a/b", 404, R"({"message":"Not Found"})"},
    };
    for (const auto& c : cases) {
        Response response;
        // The check reads response right after Dispatch, so it relies on the responder having run
        // before Dispatch returns.
        router.Dispatch(requestFor(c.method, c.target), [&response](Response answer) { response = std::move(answer); });
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(response.body, c.body) << c.method << " " << c.target;
    }
}

TEST(ParseTargetTest, DecodesPathAndQuery) {
    const auto request = requestFor("GET", "/a%20b/c?api-version=6.0-preview.2&name=two+words&e=%26&flag");
    // path keeps the raw percent-encoding; only segments and query values are decoded.
    EXPECT_EQ(request.path, "/a%20b/c");
    EXPECT_EQ(request.segments, (std::vector<std::string>{"a b", "c"}));
    EXPECT_EQ(request.rawQuery, "api-version=6.0-preview.2&name=two+words&e=%26&flag");
    EXPECT_EQ(request.Query("api-version"), "6.0-preview.2");
    // In query values '+' decodes to a space and %26 to '&'. A key with no '=' gives an empty
    // value, and an absent key gives nullopt.
    EXPECT_EQ(request.Query("name"), "two words");
    EXPECT_EQ(request.Query("e"), "&");
    EXPECT_EQ(request.Query("flag"), "");
    EXPECT_EQ(request.Query("missing"), std::nullopt);

    Request invalid;
    EXPECT_FALSE(ParseTarget("http://elsewhere/x", invalid).has_value());
    // A target with a raw space is refused.
    EXPECT_FALSE(ParseTarget("/a b", invalid).has_value());
}

TEST(RequestTest, CredentialTakesTheSchemeWithoutRegardToCase) {
    Request request;
    request.headers = {{"authorization", "bearer abc"}};
    // Both the header name and the scheme match regardless of case, and the credential is whatever
    // follows the scheme and a space.
    EXPECT_EQ(request.Credential("Bearer"), "abc");
    EXPECT_EQ(request.Credential("RemoteAuth"), std::nullopt);
    request.headers = {{"Authorization", "Bearer"}};
    // A scheme with nothing after it gives nullopt.
    EXPECT_EQ(request.Credential("Bearer"), std::nullopt);
}

}  // namespace
}  // namespace skerrow::devservice
