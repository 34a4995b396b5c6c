// The service's route families, each added by one function that gets the
// stores the family uses and nothing else: read-only where it only reads.
// The routes keep these references; the stores must outlive the router.
#pragma once

#include "devservice/crypto/blob_signature.h"
#include "devservice/server/router.h"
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

struct RegistrationRouteStores {
    const ConfigStore& config;
    TokenStore& tokens;
};
// Registration and remove tokens from a personal access token, and
// runner-registration (registration_api.cpp).
void AddRegistrationRoutes(Router& router, RegistrationRouteStores stores);

struct RunnerAdminRouteStores {
    const ConfigStore& config;
    const TokenStore& tokens;
    RunnerStore& runners;
    MessageQueues& queues;
};
// Runner groups and runners of the runner-admin flow (runner_admin_api.cpp).
void AddRunnerAdminRoutes(Router& router, RunnerAdminRouteStores stores);

struct TenantRouteStores {
    const ConfigStore& config;
    const TokenStore& tokens;
    RunnerStore& runners;
    MessageQueues& queues;
};
// The classic tenant: connection data, pools, agents (tenant_api.cpp).
void AddTenantRoutes(Router& router, TenantRouteStores stores);

struct OAuthRouteStores {
    TokenStore& tokens;
    RunnerStore& runners;
};
// The OAuth token endpoint (oauth_api.cpp).
void AddOAuthRoutes(Router& router, OAuthRouteStores stores);

struct AdminRouteStores {
    ConfigStore& config;
    TokenStore& tokens;
    const RunnerStore& runners;
    const RequestLog& requests;
    FaultTable& faults;
};
// The admin API below /_admin/ (admin_api.cpp).
void AddAdminRoutes(Router& router, AdminRouteStores stores);

// What the classic and the broker session routes use.
struct SessionRouteStores {
    const ConfigStore& config;
    const TokenStore& tokens;
    const RunnerStore& runners;
    MessageQueues& queues;
};
// Message sessions and long-polled message queues of the classic tenant
// (session_api.cpp).
void AddSessionRoutes(Router& router, SessionRouteStores stores);
// The broker below /_broker: sessions, messages, acknowledgements (broker_api.cpp).
void AddBrokerRoutes(Router& router, SessionRouteStores stores);

struct SessionAdminRouteStores {
    const RunnerStore& runners;
    MessageQueues& queues;
};
// The admin API of sessions and messages (session_admin_api.cpp).
void AddSessionAdminRoutes(Router& router, SessionAdminRouteStores stores);

struct JobRouteStores {
    const TokenStore& tokens;
    const RunnerStore& runners;
    JobStore& jobs;
};
// Timeline records, logs, console lines and job events of the classic tenant (job_api.cpp).
void AddJobRoutes(Router& router, JobRouteStores stores);

struct JobAdminRouteStores {
    const JobStore& jobs;
    const JobAssignments& assignments;
    const ResultsStore& results;
};
// The admin API of what runners reported of their jobs (job_admin_api.cpp).
void AddJobAdminRoutes(Router& router, JobAdminRouteStores stores);

// What the classic job lease routes and the run service use.
struct LeaseRouteStores {
    const TokenStore& tokens;
    const RunnerStore& runners;
    JobAssignments& assignments;
};
// Classic job acquisition and lease renewal of the tenant (job_lease_api.cpp).
void AddJobLeaseRoutes(Router& router, LeaseRouteStores stores);
// The run service below /_runservice: acquirejob, renewjob, completejob (run_service_api.cpp).
void AddRunServiceRoutes(Router& router, LeaseRouteStores stores);

struct ResultsRouteStores {
    const ConfigStore& config;
    const TokenStore& tokens;
    const RunnerStore& runners;
    const JobAssignments& assignments;
    ResultsStore& results;
    const BlobSigner& blobSigner;
};
// The results service below /_results: its twirp calls and the append blobs of
// its signed URLs (results_api.cpp).
void AddResultsRoutes(Router& router, ResultsRouteStores stores);

struct JobQueueAdminRouteStores {
    TokenStore& tokens;
    const RunnerStore& runners;
    JobAssignments& assignments;
    MessageQueues& queues;
};
// The admin API that queues jobs for runners (job_queue_admin_api.cpp).
void AddJobQueueAdminRoutes(Router& router, JobQueueAdminRouteStores stores);

struct FeedRouteStores {
    const ConfigStore& config;
    const TokenStore& tokens;
    const JobAssignments& assignments;
    JobStore& jobs;
};
// The live console feed below /_feed, a WebSocket per job (feed_api.cpp).
void AddFeedRoutes(Router& router, FeedRouteStores stores);

struct ActionRouteStores {
    const TokenStore& tokens;
    const RunnerStore& runners;
    ActionStore& actions;
};
// The classic and the launch resolve calls, the tarballs and the admin API
// of actions (action_api.cpp).
void AddActionRoutes(Router& router, ActionRouteStores stores);

}  // namespace skerrow::devservice
