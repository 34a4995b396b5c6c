/*
 * Turns one named endpoint of a job request into a service connection: the first endpoint whose
 * name matches without regard to case gives its URL as tenant, its "AccessToken" parameter (when
 * present) as token, and its data map.
 */
#include "protocol/job_connection.h"

#include "common/strings.h"

namespace skerrow::protocol {

common::Result<JobConnection> GetConnection(const AgentJobRequestMessage& message, std::string_view name) {
    // Absent resources and absent endpoints fail with different messages, while an empty endpoint
    // list falls through to the not-found error.
    if (!message.Resources) return common::Fail("missing resources");
    if (!message.Resources->Endpoints) return common::Fail("missing resources.endpoints");
    for (const auto& endpoint : *message.Resources->Endpoints) {
        if (!common::EqualFold(endpoint.Name, name)) continue;
        JobConnection result;
        result.Connection.TenantURL = endpoint.URL;
        // Without an "AccessToken" parameter, the connection keeps its default token.
        if (auto token = endpoint.Authorization.Parameters.find("AccessToken");
            token != endpoint.Authorization.Parameters.end()) {
            result.Connection.Token = token->second;
        }
        result.Data = endpoint.Data;
        return result;
    }
    return common::Fail(common::Errorf("no connection with name '{}' found", name));
}

}  // namespace skerrow::protocol
