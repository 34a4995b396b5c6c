/*
 * Tests the HTTP client against a small in-process server whose handler answers each request and
 * records it. Client::Do takes a context and a Request and follows redirects, choosing for each
 * hop which headers go along through the same-site and header rules tested directly further down.
 * A request body can come from a reader factory that is called once per send, and a successful
 * body can go to a writer instead of into the response. Timeouts, cancellation, size limits and
 * refused connections end a request with an error whose kind or message names the cause.
 */
#include "common/http.h"

#include <future>

#include <gtest/gtest.h>

#include "common/http_redirect.h"
#include "support/tiny_http_server.h"

namespace common::http {
namespace {

using skerrow::testing::HttpAnswer;
using skerrow::testing::HttpExchange;
using skerrow::testing::TinyHttpServer;

// Sends a request with no method set, which goes out as GET, along with the given headers and a
// background context.
Result<Response> get(const Client& client, const std::string& url, Headers headers = {}) {
    Request request;
    request.URL = url;
    request.Header = std::move(headers);
    return client.Do(Context::Background(), request);
}

// /hop/10 needs exactly ten redirects to reach /hop/0 and succeeds, while /hop/11 needs eleven and
// fails. The response's URL is the one after the last hop.
TEST(HttpClientTest, FollowsAtMostTenRedirects) {
    // /hop/N redirects to /hop/N-1; /hop/0 answers.
    TinyHttpServer server([](const HttpExchange& e) {
        // The target starts with "/hop/", which is five characters, so the rest is the hop number.
        int n = std::stoi(e.Target.substr(5));
        if (n == 0) return HttpAnswer{200, {}, "arrived"};
        return HttpAnswer{302, {{"Location", "/hop/" + std::to_string(n - 1)}}, ""};
    });
    Client client;
    auto ten = get(client, server.URL() + "/hop/10");
    ASSERT_TRUE(ten) << ten.error().Message();
    EXPECT_EQ(ten->Body, "arrived");
    EXPECT_EQ(ten->URL, server.URL() + "/hop/0");

    auto eleven = get(client, server.URL() + "/hop/11");
    ASSERT_FALSE(eleven);
    EXPECT_TRUE(eleven.error().Contains("stopped after 10 redirects")) << eleven.error().Message();
}

// The server records four requests: the POST to /same, its hop to /landing, the POST to /other,
// and its hop to localhost. requests[1] is the same-host hop and still carries Authorization,
// while requests[3] is the other-host hop and does not. Recorded header names are in lower case.
TEST(HttpClientTest, HeadersFollowRedirectsOnlyToTheSameHost) {
    TinyHttpServer server([](const HttpExchange& e) {
        if (e.Target == "/same") return HttpAnswer{307, {{"Location", "/landing"}}, ""};
        if (e.Target.starts_with("/other")) {
            // localhost is another host than 127.0.0.1 as far as the policy goes
            auto port = e.Headers.at("host").substr(e.Headers.at("host").find(':'));
            return HttpAnswer{302, {{"Location", "http://localhost" + port + "/landing"}}, ""};
        }
        return HttpAnswer{200, {}, e.Method + " " + e.Body};
    });
    Client client;
    Request request;
    request.Method = "POST";
    request.Header = {{"Authorization", "bearer secret"}, {"Content-Type", "text/plain"}};
    request.Body = "payload";

    request.URL = server.URL() + "/same";
    auto same = client.Do(Context::Background(), request);
    ASSERT_TRUE(same) << same.error().Message();
    EXPECT_EQ(same->Body, "POST payload") << "307 keeps the method and body";

    request.URL = server.URL() + "/other";
    auto other = client.Do(Context::Background(), request);
    ASSERT_TRUE(other) << other.error().Message();
    EXPECT_EQ(other->Body, "GET ") << "302 turns a POST into a GET without body";

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].Headers["authorization"], "bearer secret");
    EXPECT_FALSE(requests[3].Headers.contains("authorization"));
}

// A body read from a reader arrives whole, also after a redirect that sends
// it again; a reader that fails ends the request with its error.
TEST(HttpClientTest, StreamsABodyFromAReader) {
    TinyHttpServer server([](const HttpExchange& e) {
        if (e.Target == "/moved") return HttpAnswer{307, {{"Location", "/landing"}}, ""};
        return HttpAnswer{200, {}, e.Method + " " + std::to_string(e.Body.size()) + " " + e.Body.substr(0, 10)};
    });
    std::string payload;
    for (int i = 0; payload.size() < 300000; ++i) payload += std::to_string(i) + "\n";
    int made = 0;
    Request request;
    request.Method = "POST";
    request.URL = server.URL() + "/moved";
    request.BodySize = payload.size();
    // made counts calls to the factory: one for the first POST and one for the resend after the
    // 307, which gives the 2 checked below.
    request.BodyReader = [&]() -> Result<std::unique_ptr<Reader>> {
        ++made;
        return std::unique_ptr<Reader>(std::make_unique<StringReader>(payload));
    };
    Client client;
    auto sent = client.Do(Context::Background(), request);
    ASSERT_TRUE(sent) << sent.error().Message();
    EXPECT_EQ(sent->Body, "POST " + std::to_string(payload.size()) + " " + payload.substr(0, 10));
    EXPECT_EQ(made, 2);

    class FailingReader : public Reader {
    public:
        // Every read fails, and the message must come through in the error of the request.
        Result<std::size_t> Read(std::span<char>) override { return Fail("the disk is gone"); }
    };
    request.URL = server.URL() + "/landing";
    request.BodyReader = []() -> Result<std::unique_ptr<Reader>> {
        return std::unique_ptr<Reader>(std::make_unique<FailingReader>());
    };
    auto failed = client.Do(Context::Background(), request);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Contains("the disk is gone")) << failed.error().Message();
}

// A successful answer's body goes to the writer, piece by piece, and not
// into the response; a redirect's and an error's bodies stay in the
// response; a writer that fails ends the request with its error.
TEST(HttpClientTest, StreamsASuccessfulBodyToAWriter) {
    std::string large;
    for (int i = 0; large.size() < 300000; ++i) large += std::to_string(i) + "\n";
    TinyHttpServer server([&](const HttpExchange& e) {
        if (e.Target == "/moved") return HttpAnswer{302, {{"Location", "/large"}}, "see /large"};
        if (e.Target == "/large") return HttpAnswer{200, {}, large};
        return HttpAnswer{404, {}, "no such thing"};
    });
    std::string written;
    int pieces = 0;
    Request request;
    request.URL = server.URL() + "/moved";
    request.BodyWriter = [&](std::string_view bytes) -> Status {
        written.append(bytes);
        ++pieces;
        return {};
    };
    Client client;
    auto streamed = client.Do(Context::Background(), request);
    ASSERT_TRUE(streamed) << streamed.error().Message();
    EXPECT_EQ(streamed->Status, 200);
    EXPECT_TRUE(streamed->Body.empty());
    EXPECT_EQ(written, large);
    // More than one call to the writer shows that the body is passed on in pieces, not as one
    // string.
    EXPECT_GT(pieces, 1);

    written.clear();
    request.URL = server.URL() + "/missing";
    // A 404 is not an error from Do. The response comes back with its body, and the writer is not
    // called.
    auto missing = client.Do(Context::Background(), request);
    ASSERT_TRUE(missing) << missing.error().Message();
    EXPECT_EQ(missing->Body, "no such thing");
    EXPECT_TRUE(written.empty());

    request.URL = server.URL() + "/large";
    request.BodyWriter = [](std::string_view) -> Status { return Fail("the disk is full"); };
    auto failed = client.Do(Context::Background(), request);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Contains("the disk is full")) << failed.error().Message();
}

// Each case gives the first host, then the target host. A subdomain of the first host counts as
// the same site. A name that only ends in the same letters, a parent domain and an empty target do
// not.
TEST(HttpClientTest, SameSiteRule) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "api.example.com", true},
        {"example.com", "badexample.com", false},
        {"api.example.com", "example.com", false},
        {"example.com", "", false},
    };
    for (const auto& [first, target, same] : cases) EXPECT_EQ(SameSiteForRedirect(first, target), same) << target;
}

// What goes with a redirect hop: everything on the same site, no
// credentials on a step down from https to http, nothing to another site.
TEST(HttpClientTest, RedirectHeadersRule) {
    // Authorization and Cookie are the credentials. Accept stands for the headers that still go
    // along when the hop steps down from https to http.
    const Headers sent{{"Authorization", "bearer secret"}, {"Cookie", "c=1"}, {"Accept", "application/json"}};
    const Headers withoutCredentials{{"Accept", "application/json"}};
    struct Case {
        const char* from;
        const char* target;
        Headers kept;
    };
    const Case cases[] = {
        {"https://example.com/a", "https://example.com/b", sent},
        {"https://example.com/a", "https://api.example.com/b", sent},
        {"http://example.com/a", "http://example.com/b", sent},
        {"http://example.com/a", "https://example.com/b", sent},
        {"https://example.com/a", "http://example.com/b", withoutCredentials},
        {"HTTPS://example.com/a", "http://api.example.com/b", withoutCredentials},
        {"https://example.com/a", "https://other.test/b", {}},
    };
    // The arguments are the headers, the first host, the URL of the hop and its target. The
    // "HTTPS" case shows that the scheme is compared without regard to case.
    for (const auto& c : cases) EXPECT_EQ(RedirectHeaders(sent, "example.com", c.from, c.target), c.kept) << c.target;

    // A client that keeps its credentials to the first host itself.
    const Case strict[] = {
        {"https://example.com/a", "https://example.com/b", sent},
        {"https://example.com/a", "https://api.example.com/b", withoutCredentials},
        {"https://example.com/a", "https://other.test/b", {}},
    };
    // With the last argument true, a hop to a subdomain drops credentials just as a step down
    // does, and keeps the other headers.
    for (const auto& c : strict) {
        EXPECT_EQ(RedirectHeaders(sent, "example.com", c.from, c.target, true), c.kept) << c.target;
    }
}

// The handler signals once the request has arrived and then never answers. The other thread
// cancels only after that signal, so Do is surely waiting on the answer when it is cancelled, and
// it must return a Cancelled error instead of hanging.
TEST(HttpClientTest, CancellationEndsAWaitingRequestAtOnce) {
    std::promise<void> arrived;
    TinyHttpServer server([&](const HttpExchange&) {
        arrived.set_value();
        return HttpAnswer::Hanging();
    });
    Client client;
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::thread canceller([&, cancel = cancel] {
        arrived.get_future().wait();
        cancel();
    });
    Request request;
    request.URL = server.URL() + "/poll";
    auto response = client.Do(ctx, request);
    canceller.join();
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().Is(ErrorKind::Cancelled)) << response.error().Message();
}

// The 300 ms timeout turns the hanging /slow into DeadlineExceeded. The 4096-byte body is over the
// limit of 1024 and fails with a message naming the limit.
TEST(HttpClientTest, TimeLimitSizeLimitAndRefusedConnections) {
    TinyHttpServer server([](const HttpExchange& e) {
        if (e.Target == "/slow") return HttpAnswer::Hanging();
        return HttpAnswer{200, {}, std::string(4096, 'x')};
    });
    ClientOptions options;
    options.Timeout = std::chrono::milliseconds(300);
    options.MaxResponseBody = 1024;
    Client client(options);

    auto slow = get(client, server.URL() + "/slow");
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().Is(ErrorKind::DeadlineExceeded)) << slow.error().Message();

    auto big = get(client, server.URL() + "/big");
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().Contains("exceeds 1024 bytes")) << big.error().Message();

    // The server lives only inside the braces, so its port no longer accepts connections when it
    // is used, and the error names the method and URL.
    int port = 0;
    {
        TinyHttpServer gone([](const HttpExchange&) { return HttpAnswer{}; });
        port = gone.Port();
    }
    auto refused = get(client, "http://127.0.0.1:" + std::to_string(port) + "/x");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Contains("GET \"http://127.0.0.1:")) << refused.error().Message();
}

}  // namespace
}  // namespace common::http
