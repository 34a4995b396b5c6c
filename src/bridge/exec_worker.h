// Runs one job request on this machine with the engine: translates the
// message into a one-job workflow, a run context and an engine
// configuration, opens one timeline record per step, runs the job executor
// with the log bridge plugged in, and reports the result through the worker
// context (a translation failure as a failed initialisation).
#pragma once

#include "listener/worker_context.h"
#include "protocol/job_request_message.h"

namespace skerrow::bridge {

void ExecWorker(const protocol::AgentJobRequestMessage& message, listener::WorkerContext& worker);

}  // namespace skerrow::bridge
