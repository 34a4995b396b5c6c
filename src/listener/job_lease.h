// Getting a job and keeping it: acquiring the job message of a new-style
// request, and renewing the job's lease while it runs.
#pragma once

#include <string>

#include "common/context.h"
#include "common/error.h"
#include "listener/prefix_console.h"
#include "protocol/job_request_message.h"
#include "protocol/runner_settings.h"
#include "protocol/task_agent_message.h"
#include "protocol/vss_connection.h"

namespace skerrow::listener {

// The raw job message of a new-style job request: from the run service when
// the request names one, else from the classic endpoint. Five attempts, 5,
// 10, 15, 20 and 25 seconds apart; "job assignment is invalid" ends them at
// once.
common::Result<std::string> acquireJob(const common::Context& ctx, const protocol::VssConnection& connection,
                                       const protocol::RunnerJobRequestRef& request);

// Renews the job's lease once: at the run service when runServiceURL is
// given, else with the classic call.
common::Status renewJob(const common::Context& ctx, const std::string& runServiceURL,
                        const protocol::AgentJobRequestMessage& jobRequest, protocol::VssConnection& connection,
                        const protocol::RunnerInstance& instance);

// Renews at once and then every 60 seconds until ctx ends; failures are
// printed.
void renewJobUntilDone(const common::Context& ctx, const std::string& runServiceURL,
                       const protocol::AgentJobRequestMessage& jobRequest, protocol::VssConnection connection,
                       const protocol::RunnerInstance& instance, PrefixConsole& console);

}  // namespace skerrow::listener
