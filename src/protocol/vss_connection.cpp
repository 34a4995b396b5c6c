/*
 * Sends the runner's requests to the Actions service and turns the answers into statuses. A
 * resource call goes Request (60-second limit) → RequestWithContext, which resolves the resource's
 * URL through GetServiceURL and BuildURL, → RequestWithContext2, which makes the exchange and
 * repeats it once with a fresh token after 400 or 401 → requestWithContextNoAuth, which builds
 * headers, traces, sends and decodes. The connection data is cached in connectionData_ after the
 * first fetch and reused for every later lookup. GetConnectionData itself goes through
 * RequestWithContext2, so it too gets the token renewal.
 */
#include "protocol/vss_connection.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/console.h"
#include "common/json.h"
#include "common/strings.h"
#include "common/uuid.h"
#include "protocol/actions_service.h"
#include "protocol/token_exchange.h"
#include "protocol/trace_redaction.h"
#include "protocol/wire.h"

namespace skerrow::protocol {

namespace {

// Sent as User-Agent on every request, with or without an API version.
constexpr std::string_view kUserAgent = "skerrow/v0.11.0";

// Replaces every run of slashes followed by one {name} placeholder.
std::string fillRouteTemplate(std::string_view routeTemplate, const RouteValues& values) {
    // Example: "_apis/{area}/{resource}/{id}" with area=distributedtask, resource=pools and no id
    // gives "_apis/distributedtask/pools": each "/" before a known name is copied with its value,
    // and "/{id}" vanishes entirely.
    std::string out;
    std::size_t i = 0;
    while (i < routeTemplate.size()) {
        std::size_t slashes = i;
        while (slashes < routeTemplate.size() && routeTemplate[slashes] == '/') ++slashes;
        // Only a slash run (possibly empty) directly followed by "{" can start a placeholder; "{}"
        // and an unclosed "{" fail the checks below and are copied character by character.
        if (slashes < routeTemplate.size() && routeTemplate[slashes] == '{') {
            auto close = routeTemplate.find('}', slashes);
            if (close != std::string_view::npos && close > slashes + 1) {
                auto name = std::string(routeTemplate.substr(slashes + 1, close - slashes - 1));
                if (auto found = values.find(name); found != values.end()) {
                    out.append(routeTemplate.substr(i, slashes - i));
                    out += found->second;
                }
                i = close + 1;
                continue;
            }
        }
        // A slash run not followed by a placeholder is copied whole and the loop resumes at the
        // character after it.
        if (slashes > i) {
            out.append(routeTemplate.substr(i, slashes - i));
            i = slashes;
        } else {
            out += routeTemplate[i++];
        }
    }
    return out;
}

// Go's canonical header form: "x-vss-e2eid" -> "X-Vss-E2eid".
std::string canonicalHeaderName(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (auto& c : out) {
        // Each letter after a "-" (and the first) is upper-cased, all others lower-cased:
        // "content-type" becomes "Content-Type".
        c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        upper = c == '-';
    }
    return out;
}

// One "Name: value\r\n" line per value, names in sorted order, credentials hidden.
std::string formatHeaders(const common::http::Headers& headers) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [name, value] : headers) {
        // Secrecy is checked on the name as given, before canonicalization.
        lines.emplace_back(canonicalHeaderName(name), IsSecretHeader(name) ? "***" : value);
    }
    // Stable so that repeated headers keep the order of their values.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [name, value] : lines) out += fmt::format("{}: {}\r\n", name, value);
    return out;
}

// Only 2xx counts; a 3xx answer is treated as a failure.
bool isSuccess(int status) { return status >= 200 && status <= 299; }

// The exception a classic error answer names: its "typeKey", or the type of
// its "typeName" ("Namespace.TaskAgentNotFoundException, Assembly").
struct ClassicErrorAnswer {
    std::string TypeKey;
    std::string TypeName;

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"typeKey", &ClassicErrorAnswer::TypeKey},
                               Field{"typeName", &ClassicErrorAnswer::TypeName});
    }
};

std::string exceptionOf(std::string_view body) {
    ClassicErrorAnswer answer;
    // A body that is not JSON or lacks both fields yields "", so failureKind reports Other.
    if (!common::json::UnmarshalFirst(body, answer)) return {};
    if (!answer.TypeKey.empty()) return answer.TypeKey;
    std::string_view type = answer.TypeName;
    // With "Namespace.TaskAgentNotFoundException, Assembly": cut at the comma to
    // "Namespace.TaskAgentNotFoundException", then keep what follows the last dot,
    // "TaskAgentNotFoundException". Without a comma or dot the text is kept as it is.
    type = type.substr(0, type.find(','));
    if (auto dot = type.rfind('.'); dot != std::string_view::npos) type.remove_prefix(dot + 1);
    return std::string(type);
}

// A failed answer's kind: NotExist when the service says the runner's agent
// does not exist (404 naming TaskAgentNotFoundException), else Other.
common::ErrorKind failureKind(int status, std::string_view body) {
    if (status == 404 && exceptionOf(body) == kAgentNotFoundException) return common::ErrorKind::NotExist;
    return common::ErrorKind::Other;
}

}  // namespace

std::shared_ptr<common::http::Client> VssConnection::HTTPClient() {
    // Copies of the connection share one client through the shared pointer.
    if (!Client) Client = std::make_shared<common::http::Client>();
    return Client;
}

common::Result<std::string> VssConnection::BuildURL(std::string_view routeTemplate, const RouteValues& routeValues,
                                                    const common::url::Values& query) const {
    auto url = common::url::URL::Parse(TenantURL);
    if (!url) return common::Fail(url.error());
    // Route values without a placeholder are ignored; every value of a repeated query key is
    // added.
    url->JoinPath(fillRouteTemplate(routeTemplate, routeValues));
    for (const auto& [key, values] : query) {
        for (const auto& value : values) url->AddQuery(key, value);
    }
    return url->String();
}

std::optional<ConnectionData> VssConnection::GetConnectionData() {
    auto url = common::url::URL::Parse(TenantURL);
    if (!url) return std::nullopt;
    url->JoinPath("_apis/connectionData");
    url->AddQuery("connectOptions", "1");
    url->AddQuery("lastChangeId", "-1");
    url->AddQuery("lastChangeId64", "-1");
    ConnectionData data;
    auto status = RequestWithContext2(common::Context::Background(), "GET", url->String(), kConnectionDataAPIVersion,
                                      RequestBody{}, DecodeInto(data));
    if (!status) return std::nullopt;
    return data;
}

common::Result<std::string> VssConnection::GetServiceURL(const common::Context& ctx, std::string_view resourceID,
                                                         RouteValues routeValues, const common::url::Values& query) {
    // Loops until the connection data arrives or ctx ends; once cached it is never fetched again.
    // Pauses: 1, 2, 4 … 512 seconds on tries 1–10, then 600 seconds; checking retry > 10 first
    // keeps the shift from growing without bound.
    for (int retry = 1; !connectionData_; ++retry) {
        if (auto data = GetConnectionData()) {
            connectionData_ = std::make_shared<const ConnectionData>(std::move(*data));
            break;
        }
        int seconds = retry > 10 ? 600 : std::min(1 << (retry - 1), 600);
        common::Printf("Retry retrieving connectiondata from the server in {} seconds\n", seconds);
        // WaitFor fails when ctx is cancelled or expires, ending the wait with an error.
        if (!ctx.WaitFor(std::chrono::seconds(seconds))) return common::Fail("aborted to get connectionData");
    }
    // The first definition whose Identifier equals resourceID wins; its area and resource
    // overwrite any caller values of those names in this copy of routeValues.
    for (const auto& definition : connectionData_->LocationServiceData.ServiceDefinitions) {
        if (definition.Identifier != resourceID) continue;
        routeValues["area"] = definition.ServiceType;
        routeValues["resource"] = definition.DisplayName;
        return BuildURL(definition.RelativePath, routeValues, query);
    }
    return common::Fail(common::Errorf("the service at {} does not offer the resource {}", TenantURL, resourceID));
}

common::Status VssConnection::Request(const ServiceResource& resource, std::string_view method,
                                      const RouteValues& routeValues, const common::url::Values& query,
                                      const RequestBody& body, const ResponseTarget& result) {
    // The limit covers everything below: waiting for connection data, both exchanges and the token
    // fetch. cancel releases the context once the call returns.
    auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), std::chrono::seconds(60));
    auto status = RequestWithContext(ctx, resource, method, routeValues, query, body, result);
    cancel();
    return status;
}

common::Status VssConnection::RequestWithContext(const common::Context& ctx, const ServiceResource& resource,
                                                 std::string_view method, const RouteValues& routeValues,
                                                 const common::url::Values& query, const RequestBody& body,
                                                 const ResponseTarget& result) {
    auto url = GetServiceURL(ctx, resource.ID, routeValues, query);
    if (!url) return common::Fail(url.error());
    return RequestWithContext2(ctx, method, *url, resource.APIVersion, body, result);
}

std::pair<int, common::Status> VssConnection::requestWithContextNoAuth(const common::Context& ctx,
                                                                       std::string_view method, const std::string& url,
                                                                       std::string_view apiVersion,
                                                                       const RequestBody& body,
                                                                       const ResponseTarget& result) {
    common::http::Request request;
    request.Method = std::string(method);
    request.URL = url;
    std::string contentType;
    // A Raw body either carries bytes in Data or streams from Reader; a None body sends nothing
    // and no Content-Type.
    if (body.BodyKind == RequestBody::Kind::Raw) {
        contentType = "application/octet-stream";
        request.Body = body.Data;
        request.BodyReader = body.Reader;
        request.BodySize = body.ReaderSize;
    } else if (body.BodyKind == RequestBody::Kind::JSON) {
        contentType = "application/json; charset=utf-8";
        request.Body = body.Data;
    }
    std::string accept;
    if (result.TargetKind == ResponseTarget::Kind::Raw) accept = "application/octet-stream";
    else if (result.TargetKind == ResponseTarget::Kind::Decode) accept = "application/json";

    // The version goes both into the query, replacing any api-version already there, and into the
    // media types, e.g. "application/json; api-version=6.0-preview". Without a version, none of
    // this and none of the correlation headers are added.
    if (!apiVersion.empty()) {
        auto parsed = common::url::URL::Parse(url);
        if (!parsed) return {0, common::Fail(parsed.error())};
        parsed->SetQuery("api-version", std::string(apiVersion));
        request.URL = parsed->String();
        if (!contentType.empty()) contentType += fmt::format("; api-version={}", apiVersion);
        if (!accept.empty()) accept += fmt::format("; api-version={}", apiVersion);
    }
    if (!contentType.empty()) request.Header.emplace_back("Content-Type", contentType);
    if (!accept.empty()) request.Header.emplace_back("Accept", accept);
    request.Header.emplace_back("User-Agent", std::string(kUserAgent));
    if (!apiVersion.empty()) {
        request.Header.emplace_back("X-VSS-E2EID", common::NewUUID());
        request.Header.emplace_back("X-TFS-FedAuthRedirect", "Suppress");
        request.Header.emplace_back("X-TFS-Session", common::NewUUID());
    }
    // A fetched or given Token takes precedence over AuthHeader, so a token renewed in
    // RequestWithContext2 overrides the configured header.
    if (!Token.empty()) request.Header.emplace_back("Authorization", "bearer " + Token);
    else if (!AuthHeader.empty()) request.Header.emplace_back("Authorization", AuthHeader);

    if (Trace) {
        // A streamed body is shown only by size so the reader is not consumed before sending.
        common::Printf("Http {} Request started {}\nHeaders:\n{}\nBody: `{}`\n", request.Method, request.URL,
                       formatHeaders(request.Header),
                       request.BodyReader ? fmt::format("<{} bytes>", request.BodySize) : RedactBody(request.Body));
    }
    auto response = HTTPClient()->Do(ctx, request);
    // A transport failure reports status 0, which RequestWithContext2 never retries.
    if (!response) return {0, common::Fail(response.error())};

    // The body goes into the exchange's text whenever it is shown or failed.
    bool showBody = Trace || !isSuccess(response->Status);
    // Built once and used both for the trace and for the error text; on success without Trace the
    // body part stays empty.
    auto exchange = fmt::format("Http {} Request finished {} {}\nHeaders: \n{}\nBody: `{}`\n", request.Method,
                                response->Status, request.URL, formatHeaders(response->Header),
                                showBody ? RedactBody(response->Body) : std::string());
    if (Trace) common::Printf("{}", exchange);
    if (!isSuccess(response->Status)) {
        // The error carries method, status, URL, headers and the redacted body.
        return {response->Status, common::Fail(common::Error("http failure: " + exchange,
                                                             failureKind(response->Status, response->Body)))};
    }
    // Checked before 204 so that a call expecting no answer treats 204 as success; a call
    // expecting bytes or a record gets EndOfData instead.
    if (result.TargetKind == ResponseTarget::Kind::None) return {response->Status, {}};
    if (response->Status == 204) return {204, common::Fail(common::Error::EndOfData())};
    if (result.TargetKind == ResponseTarget::Kind::Raw) {
        *result.Bytes = std::move(response->Body);
        return {response->Status, {}};
    }
    return {response->Status, result.Decode(response->Body)};
}

common::Status VssConnection::RequestWithContext2(const common::Context& ctx, std::string_view method,
                                                  const std::string& url, std::string_view apiVersion,
                                                  const RequestBody& body, const ResponseTarget& result) {
    auto [status, outcome] = requestWithContextNoAuth(ctx, method, url, apiVersion, body, result);
    // Retries only on 400 or 401 and only with both agent and a valid key; otherwise the first
    // outcome stands.
    if ((status != 400 && status != 401) || !TaskAgent || !Key.Valid()) return outcome;
    auto token = Authorize(*TaskAgent, *HTTPClient(), Key);
    if (!token) return common::Fail(token.error());
    // Stored so later requests send this token as well.
    Token = token->AccessToken;
    // The second outcome is returned whatever its status; there is no further retry.
    return requestWithContextNoAuth(ctx, method, url, apiVersion, body, result).second;
}

}  // namespace skerrow::protocol
