// Everything the service knows: the settings it was started with and that
// the admin API changes, the credentials, the runners, the recorded
// requests, the injected faults, the runners' sessions and message queues,
// the jobs queued for them and what they reported of them, the actions it
// serves. The service owns
// it and hands each route family only the stores that family uses.
#pragma once

#include <string>
#include <vector>

#include "devservice/crypto/blob_signature.h"
#include "devservice/state/action_store.h"
#include "devservice/state/config_store.h"
#include "devservice/state/fault_table.h"
#include "devservice/state/job_assignments.h"
#include "devservice/state/job_store.h"
#include "devservice/state/message_queues.h"
#include "devservice/state/request_log.h"
#include "devservice/state/results_store.h"
#include "devservice/state/runner_store.h"
#include "devservice/state/token_store.h"

namespace skerrow::devservice {

struct ServiceOptions {
    std::vector<std::string> personalAccessTokens{"devservice-pat"};
    std::vector<std::string> registrationTokens;  // good for every scope, never expire
    bool useV2Flow = false;
};

class ServiceState {
public:
    explicit ServiceState(const ServiceOptions& options);

    ConfigStore config;
    TokenStore tokens;
    RunnerStore runners;
    RequestLog requests;
    FaultTable faults;
    MessageQueues queues;
    JobStore jobs;
    JobAssignments assignments;
    ResultsStore results;
    BlobSigner blobSigner;
    ActionStore actions;
};

}  // namespace skerrow::devservice
