// The program's HTTP client: libcurl's multi interface under our own policy
// for redirects, time limits, connection reuse and cancellation.
//
// A request ends at once when its context ends (a long poll does not wait
// for its timeout). Redirects are followed here, at most 10; the request's
// headers, authorization included, go to a redirect target only when its
// host is the first request's host or a subdomain of it. Proxies come from
// the usual environment variables. Certificates are checked unless
// SKIP_TLS_CERT_VALIDATION is true.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/io.h"

namespace common::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named name (without regard to case), or "".
std::string_view HeaderValue(const Headers& headers, std::string_view name);

struct Request {
    std::string Method = "GET";
    std::string URL;
    Headers Header;
    std::string Body;
    // A body streamed from a reader instead of Body, of BodySize bytes: a
    // large upload need not be held in memory. The reader is made anew for
    // every attempt (a redirect sends the body again).
    std::function<Result<std::unique_ptr<Reader>>()> BodyReader;
    std::size_t BodySize = 0;
    // Where the body of a successful (2xx) answer goes, a piece at a time,
    // instead of Response.Body: a large download need not be held in
    // memory. Other answers (a redirect, an error page) still fill
    // Response.Body. A failing writer ends the request with its error;
    // ClientOptions::MaxResponseBody bounds the body either way.
    Writer BodyWriter;
};

struct Response {
    int Status = 0;
    Headers Header;
    std::string Body;
    std::string URL;  // where the answer came from, after redirects
};

struct ClientOptions {
    // The limit of one request, redirects included.
    std::chrono::milliseconds Timeout = std::chrono::seconds(100);
    // How long an idle connection is kept for the next request.
    std::chrono::seconds IdleTimeout = std::chrono::seconds(100);
    bool SkipTLSVerify = false;
    int MaxRedirects = 10;
    // Redirects carry the credentials ("Authorization", "Cookie") only to
    // the first request's own host, not to its subdomains (see
    // RedirectHeaders).
    bool CredentialsToFirstHostOnly = false;
    // Larger answers fail instead of filling memory.
    std::size_t MaxResponseBody = 64 * 1024 * 1024;
};

// The options every client of the program uses: the defaults above with the
// process-wide certificate setting.
ClientOptions DefaultClientOptions();

// Safe to share between threads; each request runs on its caller's thread.
// At most one idle connection is kept for reuse.
class Client {
public:
    explicit Client(ClientOptions options = DefaultClientOptions());
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and reads the whole answer. A transport failure, a
    // cancelled context and too many redirects are errors; every HTTP status
    // is an answer.
    Result<Response> Do(const Context& ctx, const Request& request) const;

    const ClientOptions& Options() const { return options_; }

private:
    struct Shared;
    ClientOptions options_;
    std::unique_ptr<Shared> shared_;
};

// The host of an absolute URL, lower-cased, or "" when it has none.
std::string URLHost(const std::string& url);
// Whether headers may follow a redirect from the first request's host to target.
bool SameSiteForRedirect(std::string_view firstHost, std::string_view targetHost);

}  // namespace common::http
