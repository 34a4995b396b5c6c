// The named endpoints of a job request as service connections.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "protocol/job_request_message.h"
#include "protocol/vss_connection.h"

namespace skerrow::protocol {

// A named endpoint of the job as a service connection, with the endpoint's
// data.
struct JobConnection {
    VssConnection Connection;
    std::map<std::string, std::string> Data;
};

// The endpoint of message whose Name equals name without regard to case (the
// first when several do), as a new connection to its URL with its
// "AccessToken" as bearer token.
common::Result<JobConnection> GetConnection(const AgentJobRequestMessage& message, std::string_view name);

}  // namespace skerrow::protocol
