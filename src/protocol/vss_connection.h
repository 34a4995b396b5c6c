// The runner's HTTP client of the Actions service: resource locations from
// the tenant's connection data, the service's versioning and correlation
// headers, a bearer token renewed when the service answers 400 or 401, an
// optional trace of every exchange, and errors that carry the whole exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/crypto_rsa.h"
#include "common/error.h"
#include "common/http.h"
#include "common/json_fields.h"
#include "common/url.h"
#include "protocol/service_calls.h"
#include "protocol/task_agent.h"

namespace skerrow::protocol {

struct ServiceDefinition {
    std::string ServiceType;
    std::string Identifier;
    std::string DisplayName;
    std::string RelativeToSetting;
    std::string RelativePath;
    std::string Description;
    std::string ServiceOwner;
    int ResourceVersion = 0;
    std::string MinVersion;
    std::string MaxVersion;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"serviceType", &ServiceDefinition::ServiceType},
                               Field{"identifier", &ServiceDefinition::Identifier},
                               Field{"displayName", &ServiceDefinition::DisplayName},
                               Field{"relativeToSetting", &ServiceDefinition::RelativeToSetting},
                               Field{"relativePath", &ServiceDefinition::RelativePath},
                               Field{"description", &ServiceDefinition::Description},
                               Field{"serviceOwner", &ServiceDefinition::ServiceOwner},
                               Field{"resourceVersion", &ServiceDefinition::ResourceVersion},
                               Field{"minVersion", &ServiceDefinition::MinVersion},
                               Field{"maxVersion", &ServiceDefinition::MaxVersion});
    }
};

struct LocationServiceData {
    std::vector<ServiceDefinition> ServiceDefinitions;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"serviceDefinitions", &LocationServiceData::ServiceDefinitions});
    }
};

struct ConnectionData {
    protocol::LocationServiceData LocationServiceData;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"locationServiceData", &ConnectionData::LocationServiceData});
    }
};

using RouteValues = std::map<std::string, std::string>;

// What a request sends: nothing, bytes as they are, or JSON.
struct RequestBody {
    enum class Kind { None, Raw, JSON };
    Kind BodyKind = Kind::None;
    std::string Data;
    // With Raw: bytes streamed from a reader instead of Data (see
    // common::http::Request::BodyReader).
    std::function<common::Result<std::unique_ptr<common::Reader>>()> Reader;
    std::size_t ReaderSize = 0;

    static RequestBody Raw(std::string bytes) { return {Kind::Raw, std::move(bytes), {}, 0}; }
    static RequestBody Stream(std::function<common::Result<std::unique_ptr<common::Reader>>()> reader,
                              std::size_t size) {
        return {Kind::Raw, {}, std::move(reader), size};
    }
    // The record's JSON text, ending with a line end.
    static RequestBody JSON(std::string text) { return {Kind::JSON, std::move(text) + "\n", {}, 0}; }
};

// Where an answer goes: nowhere, into bytes, or decoded into a record.
struct ResponseTarget {
    enum class Kind { None, Raw, Decode };
    Kind TargetKind = Kind::None;
    std::string* Bytes = nullptr;
    // Decodes the first JSON value of the body.
    std::function<common::Status(std::string_view body)> Decode;

    static ResponseTarget Raw(std::string& bytes) { return {Kind::Raw, &bytes, {}}; }
    static ResponseTarget Into(std::function<common::Status(std::string_view)> decode) {
        return {Kind::Decode, nullptr, std::move(decode)};
    }
};

class VssConnection {
public:
    // The HTTP client; created on first use when absent.
    std::shared_ptr<common::http::Client> Client;
    std::string TenantURL;
    std::string Token;       // bearer token; empty until fetched or given
    std::string AuthHeader;  // a whole Authorization value, used while Token is empty
    std::int64_t PoolID = 0;
    // The credentials of the token exchange; without both no token is fetched.
    std::optional<protocol::TaskAgent> TaskAgent;
    common::RsaPrivateKey Key;
    bool Trace = false;

    std::shared_ptr<common::http::Client> HTTPClient();

    // The tenant URL with the route template's placeholders filled in (a
    // placeholder without a value is dropped with its leading slashes), the
    // path cleaned, and the query added in sorted key order.
    common::Result<std::string> BuildURL(std::string_view routeTemplate, const RouteValues& routeValues,
                                         const common::url::Values& query) const;
    // The tenant's connection data, fetched once; nothing when it cannot be had.
    std::optional<ConnectionData> GetConnectionData();
    // The URL of a resource; waits for the connection data with growing pauses.
    common::Result<std::string> GetServiceURL(const common::Context& ctx, std::string_view resourceID,
                                              RouteValues routeValues, const common::url::Values& query);

    // A resource call under a 60-second limit.
    common::Status Request(const ServiceResource& resource, std::string_view method, const RouteValues& routeValues,
                           const common::url::Values& query, const RequestBody& body, const ResponseTarget& result);
    common::Status RequestWithContext(const common::Context& ctx, const ServiceResource& resource,
                                      std::string_view method, const RouteValues& routeValues,
                                      const common::url::Values& query, const RequestBody& body,
                                      const ResponseTarget& result);
    // One exchange with a plain URL, fetching a new token once after 400 or 401.
    common::Status RequestWithContext2(const common::Context& ctx, std::string_view method, const std::string& url,
                                       std::string_view apiVersion, const RequestBody& body,
                                       const ResponseTarget& result);

private:
    // (status, outcome): the status is 0 when nothing was answered.
    std::pair<int, common::Status> requestWithContextNoAuth(const common::Context& ctx, std::string_view method,
                                                            const std::string& url, std::string_view apiVersion,
                                                            const RequestBody& body, const ResponseTarget& result);

    std::shared_ptr<const ConnectionData> connectionData_;
};

}  // namespace skerrow::protocol
