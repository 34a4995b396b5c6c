/*
 * Runs HTTP requests through libcurl. Client::Do follows redirects itself under one deadline, and
 * for each hop Shared::transfer builds a fresh easy handle inside its own multi handle, so it can
 * poll and stop when the context ends. The callbacks onHeader, onBody and onReadBody fill a
 * Transfer on transfer's stack, which it reads once the loop ends. Each Client owns one curl share
 * object, guarded by per-kind mutexes, through which its transfers on any thread reuse
 * connections, name lookups and TLS sessions.
 */
#include "common/http.h"

#include <array>
#include <mutex>
#include <optional>
#include <span>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/http_redirect.h"
#include "common/http_settings.h"
#include "common/strings.h"

namespace common::http {

namespace {

// call_once makes curl_global_init run once per process even when clients are made on several
// threads at once.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

// What one transfer collects from libcurl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    Response response;
    const Writer* bodyWriter = nullptr;  // the request's, for a 2xx answer
    std::size_t bodySize = 0;
    std::size_t maxBody = 0;
    // Set when maxBody would be passed; transfer reports it in place of curl's own write error.
    bool tooLarge = false;
    std::unique_ptr<Reader> body;    // a streamed request body
    std::optional<Error> bodyError;  // why reading it or writing the answer failed
};

// curl asks for at most size*count bytes. Returning 0 ends the upload, and the abort code ends the
// transfer, keeping the reader's error for transfer to report.
std::size_t onReadBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    auto n = transfer->body->Read(std::span<char>(data, size * count));
    if (!n) {
        transfer->bodyError = n.error();
        return CURL_READFUNC_ABORT;
    }
    return *n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // Example: with maxBody 64 MiB, 60 MiB received and a 5 MiB chunk, the check fails, and taking
    // fewer bytes than given makes curl abort.
    if (transfer->bodySize + n > transfer->maxBody) {
        transfer->tooLarge = true;
        return 0;  // aborts the transfer
    }
    transfer->bodySize += n;
    long status = 0;
    // The status is looked up per chunk, so only a 2xx answer is streamed to the writer; a
    // redirect's or error page's body lands in Response.Body.
    if (transfer->bodyWriter && curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
        status >= 200 && status < 300) {
        if (auto written = (*transfer->bodyWriter)(std::string_view(data, n)); !written) {
            transfer->bodyError = written.error();
            return 0;
        }
        return n;
    }
    transfer->response.Body.append(data, n);
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        transfer->response.Header.clear();  // a new status line: interim answers are forgotten
        return n;
    }
    auto colon = line.find(':');
    // Lines without a colon, such as the blank line ending the headers, are skipped.
    if (colon == std::string_view::npos) return n;
    // Name and value are trimmed, so "Location:  /next\r\n" is stored as ("Location", "/next");
    // repeated names stay separate entries, in order.
    transfer->response.Header.emplace_back(std::string(TrimSpace(line.substr(0, colon))),
                                           std::string(TrimSpace(line.substr(colon + 1))));
    return n;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> resolveReference(const std::string& base, const std::string& location) {
    URLHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return Fail(Errorf("failed to follow redirect to {:?}", location));
    }
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        return Fail(Errorf("failed to follow redirect to {:?}", location));
    }
    std::string resolved(text);
    curl_free(text);
    return resolved;
}

Error requestError(const Request& request, const Error& cause) {
    return Error::Wrap(fmt::format("{} \"{}\"", request.Method, request.URL), cause);
}

}  // namespace

std::string_view HeaderValue(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (EqualFold(key, name)) return value;
    }
    return {};
}

std::string URLHost(const std::string& url) {
    URLHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
    std::string result = ToLower(host);
    curl_free(host);
    return result;
}

bool SameSiteForRedirect(std::string_view firstHost, std::string_view targetHost) {
    // An empty host never matches, so a URL whose host curl cannot parse gets no headers.
    if (firstHost.empty() || targetHost.empty()) return false;
    if (targetHost == firstHost) return true;
    // A dot must precede the suffix: with first host "h.test", "api.h.test" matches but "xh.test"
    // does not.
    return targetHost.size() > firstHost.size() && targetHost.ends_with(firstHost) &&
           targetHost[targetHost.size() - firstHost.size() - 1] == '.';
}

ClientOptions DefaultClientOptions() {
    ClientOptions options;
    options.SkipTLSVerify = SkipTLSCertValidation();
    return options;
}

// The connection cache, name lookups and TLS sessions shared by the
// transfers of one client, which may run on several threads.
struct Client::Shared {
    CURLSH* share = nullptr;
    // One mutex per curl lock kind, indexed by the curl_lock_data value curl passes, so the three
    // shared kinds never block each other.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        // this comes back to lock and unlock as user; Client's unique_ptr keeps it at a fixed
        // address.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    Result<Response> transfer(const Context& ctx, const Request& request, const ClientOptions& options,
                              Context::Clock::time_point deadline) const;
};

Client::Client(ClientOptions options) : options_(std::move(options)) {
    globalInit();
    shared_ = std::make_unique<Shared>();
}

Client::~Client() = default;

Result<Response> Client::Shared::transfer(const Context& ctx, const Request& request, const ClientOptions& options,
                                          Context::Clock::time_point deadline) const {
    // The deadline covers every redirect hop, so each hop gets only what is left: a 100 s Timeout
    // with 30 s spent on the first hop leaves 70000 ms.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Context::Clock::now());
    // Under a whole millisecond left counts as expired, since a zero curl timeout would mean no
    // limit.
    if (remaining.count() <= 0) {
        return Fail(requestError(request, Error("request timed out", ErrorKind::DeadlineExceeded)));
    }

    Transfer transfer;
    transfer.maxBody = options.MaxResponseBody;
    if (request.BodyWriter) transfer.bodyWriter = &request.BodyWriter;
    Easy easy(curl_easy_init());
    // A private multi handle per transfer serves only to poll with a wakeup; connections are
    // reused through the share object instead.
    Multi multi(curl_multi_init());
    if (!easy || !multi) return Fail(requestError(request, Error("cannot start a transfer")));
    CURL* e = easy.get();
    transfer.easy = e;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(e, CURLOPT_URL, request.URL.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.IdleTimeout.count()));
    // Caps this hop at the remaining time, so passing the deadline shows up as
    // CURLE_OPERATION_TIMEDOUT.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    if (options.SkipTLSVerify) {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);

    if (request.BodyReader) {
        // The reader is made fresh for this hop, so a redirect that keeps the body sends it again
        // from its start.
        auto body = request.BodyReader();
        if (!body) return Fail(requestError(request, body.error()));
        transfer.body = std::move(*body);
        // POST sets up the upload and CUSTOMREQUEST then replaces the method name, so a PUT with a
        // reader still goes out as "PUT".
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &onReadBody);
        curl_easy_setopt(e, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.BodySize));
    } else if (request.Method == "GET" && request.Body.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.Method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
        // POST, PUT and PATCH take the body path even with an empty Body; other methods only when
        // Body has content.
        if (!request.Body.empty() || request.Method == "POST" || request.Method == "PUT" || request.Method == "PATCH") {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.Body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
        }
    }

    curl_slist* raw = nullptr;
    for (const auto& [name, value] : request.Header) {
        // An empty value is written as "Name;", curl's form for sending a header with no value,
        // since "Name:" alone would remove it.
        raw = curl_slist_append(raw, (value.empty() ? name + ";" : name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip, and no content type or accepted
    // types of curl's own.
    raw = curl_slist_append(raw, "Expect:");
    // An empty "Name:" removes a header curl would add on its own; the check leaves a caller's own
    // Content-Type or Accept in place.
    if (HeaderValue(request.Header, "Content-Type").empty()) raw = curl_slist_append(raw, "Content-Type:");
    if (HeaderValue(request.Header, "Accept").empty()) raw = curl_slist_append(raw, "Accept:");
    // curl keeps the list pointer rather than a copy, so the list must live until the transfer
    // ends, as it does here.
    List headers(raw);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    curl_multi_add_handle(multi.get(), e);
    bool cancelled = false;
    {
        CURLM* m = multi.get();
        // curl_multi_wakeup interrupts curl_multi_poll when the context ends, so cancellation need
        // not wait out the one-second poll.
        auto wake = ctx.OnDone([m] { curl_multi_wakeup(m); });
        int running = 1;
        while (running > 0) {
            curl_multi_perform(m, &running);
            if (running == 0) break;
            // Checked after each perform step, so a cancelled context leaves the loop with the
            // transfer unfinished.
            if (ctx.Done()) {
                cancelled = true;
                break;
            }
            curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        }
    }
    CURLcode result = CURLE_OK;
    int pending = 0;
    // Only the DONE message carries the transfer's result; an unfinished transfer has none and
    // result stays CURLE_OK.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), e);

    // Cancellation, then a reader or writer error, then the size limit come first, since each also
    // makes curl fail and its generic error would hide the cause.
    if (cancelled) return Fail(requestError(request, ctx.Err()));
    if (transfer.bodyError) return Fail(requestError(request, *transfer.bodyError));
    if (transfer.tooLarge) {
        return Fail(requestError(request, Errorf("response body exceeds {} bytes", options.MaxResponseBody)));
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        return Fail(requestError(request, Error(fmt::format("request timed out after {} ms", options.Timeout.count()),
                                                ErrorKind::DeadlineExceeded)));
    }
    if (result != CURLE_OK) {
        std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
        return Fail(requestError(request, Error(text)));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.Status = static_cast<int>(status);
    transfer.response.URL = request.URL;
    return std::move(transfer.response);
}

Result<Response> Client::Do(const Context& ctx, const Request& request) const {
    auto deadline = Context::Clock::now() + options_.Timeout;
    // The caller's first host, not the previous hop's, decides which headers every later hop may
    // carry.
    auto firstHost = URLHost(request.URL);
    Request current = request;
    for (int followed = 0;; ++followed) {
        auto response = shared_->transfer(ctx, current, options_, deadline);
        if (!response || !isRedirect(response->Status)) return response;
        std::string location(HeaderValue(response->Header, "Location"));
        if (location.empty()) return response;
        // followed counts redirects already taken; with MaxRedirects 10 the eleventh redirect
        // answer fails.
        if (followed >= options_.MaxRedirects) {
            return Fail(requestError(request, Errorf("stopped after {} redirects", options_.MaxRedirects)));
        }
        auto target = resolveReference(current.URL, location);
        if (!target) return Fail(requestError(request, target.error()));
        // 301, 302 and 303 turn a request with a body into a GET without one.
        if ((response->Status == 303 && current.Method != "HEAD") ||
            ((response->Status == 301 || response->Status == 302) && current.Method == "POST")) {
            current.Method = "GET";
            current.Body.clear();
            current.BodyReader = nullptr;
            current.BodySize = 0;
            std::erase_if(current.Header, [](const auto& h) {
                return EqualFold(h.first, "Content-Type") || EqualFold(h.first, "Content-Length");
            });
        }
        // Filtered while current.URL is still the hop being left, which RedirectHeaders needs for
        // its scheme check.
        current.Header = RedirectHeaders(current.Header, firstHost, current.URL, *target,
                                         options_.CredentialsToFirstHostOnly);
        current.URL = std::move(*target);
    }
}

}  // namespace common::http
