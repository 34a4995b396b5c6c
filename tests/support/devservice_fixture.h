// Runs the real skerrow-devservice for a test: on an ephemeral loopback port,
// plain HTTP or HTTPS, stopped (SIGTERM) when the fixture goes. Its admin API
// is one call away. Link the "devservice_fixture" library.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skerrow::testing {

class DevService {
public:
    // Starts the service with "--listen 127.0.0.1:0", "--tls" when asked, and
    // the extra arguments; returns once it accepts connections. Throws
    // std::runtime_error when it cannot start or ends before it listens.
    explicit DevService(bool tls = false, std::vector<std::string> extraArgs = {});
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;
    ~DevService();

    // "http://127.0.0.1:43125" or "https://...", as the service printed it.
    const std::string& BaseURL() const { return baseURL_; }

    // Calls the admin API, e.g. Admin("GET", "/_admin/runners"); gives the
    // answer's body. Throws std::runtime_error when the service cannot be
    // reached or answers with a status outside 200-299 (the text holds the
    // status and the body).
    std::string Admin(const std::string& method, const std::string& path, const std::string& body = "") const;

    // A fresh registration or remove token for the scope ("OWNER/REPO",
    // "ORG", "enterprises/ENT"), or for every scope when it is empty.
    std::string RegistrationToken(const std::string& scope = "") const;
    std::string RemoveToken(const std::string& scope = "") const;

    // A bearer token good for the tenant calls of the scope ("OWNER/REPO",
    // "ORG", "enterprises/ENT"; every scope when empty), such as a job's
    // timeline, log and event calls.
    std::string ServiceToken(const std::string& scope = "") const;

    // PUT /_admin/config with the keys of patch (a JSON object); the others
    // keep their values. Keys: "message_poll_seconds" (how long a poll is
    // held, default 50), "broker" (new runners use the broker at
    // <base URL>/_broker), "broker_migration" (classic session creation sends
    // runners to the broker), "fips" (session keys wrapped with SHA-256),
    // "use_v2_flow", "runner_groups", "blob_storage_type" (what the results
    // service's signed URLs name, default "BLOB_STORAGE_TYPE_AZURE"),
    // "feed_drop_after" (see DropFeedAfter).
    void SetConfig(const std::string& patch) const;

    // Sessions and message queues.
    //
    // POST /_admin/runners/{name}/messages: queues a message for the live
    // runner of that name; gives its id. Without encrypt the service decides:
    // "PipelineAgentJobRequest" bodies are encrypted under the session key,
    // others go plain. A "BrokerMigration" message with an empty body names
    // the service's broker.
    std::int64_t EnqueueMessage(const std::string& runnerName, const std::string& messageType, const std::string& body,
                                std::optional<bool> encrypt = std::nullopt) const;
    // POST /_admin/runners/{name}/jobs: queues a job for the live runner of
    // that name. The service fills in the message's plan, timeline, job and
    // request ids and its "SystemVssConnection" (the runner's tenant, a fresh
    // service token) and keeps the message for acquisition. kind "classic"
    // queues the message itself as an encrypted "PipelineAgentJobRequest";
    // "run_service" queues a "RunnerJobRequest" naming the run service at
    // <base URL>/_runservice. With results the message's variable
    // "system.github.results_endpoint" names the results service. With
    // liveFeed the endpoint's data entry "FeedStreamUrl" names the job's live
    // feed at the service (ws:// or wss://); without, the runner sends its
    // lines through the classic console-line call.
    struct QueuedJob {
        std::string PlanID;
        std::string JobID;
        std::int64_t RequestID = 0;
        std::string RunnerRequestID;  // the id acquisition names the job by
        std::int64_t MessageID = 0;   // of the queued message
    };
    QueuedJob QueueJob(const std::string& runnerName, const std::string& messageJSON,
                       const std::string& kind = "classic", bool results = false, bool liveFeed = true) const;

    // GET /_admin/sessions: {"count", "sessions": [{"session_id", "runner",
    // "runner_id", "kind" ("classic" or "broker"), "created", "polls",
    // "status", "acknowledged", "held_polls"}]}, live sessions only.
    std::string Sessions() const;
    // POST /_admin/sessions/expire: the runner's session ends; its next (or
    // held) poll answers 404 with "TaskAgentSessionExpiredException".
    void ExpireSession(const std::string& runnerName) const;
    // POST /_admin/sessions/deny: the runner's next count polls (held ones
    // first) answer 403 with "AccessDeniedException".
    void DenyAccess(const std::string& runnerName, int count) const;

    // GET /_admin/jobs/{planId}: what runners reported of the plan's job:
    // {"plan_id", "scope", "scope_identifier", "hub_name", "finished",
    // "result", "outputs", "timelines": [{"timeline_id", "records"}], "logs":
    // [{"id", "record", "text"}], "console_lines": [{"timeline_id",
    // "record_id", "batch"}], "events", "stored_bytes", "assignments":
    // [{"request_id", "runner_request_id", "job_id", "kind", "acquired",
    // "renewals", "locked_until", "completed", "completion"}]}. Throws while
    // the service has nothing of the plan.
    std::string Job(const std::string& planId) const;

    // The live feed.
    //
    // One batch of lines as the job's live feed received it.
    struct LiveBatch {
        std::string RecordID;  // its "StepID"
        std::optional<std::int64_t> StartLine;
        std::vector<std::string> Lines;
    };
    // The batches the live feeds of the plan's jobs received, grouped by
    // record in the order the records first came, each record's in the order
    // they came (the "live_lines" of Job). Throws like Job.
    std::vector<LiveBatch> LiveBatches(const std::string& planId) const;
    // How the connections of the plan's live feed ended, in order: the close
    // frame's code and reason (1006 and none without a close frame). Throws
    // like Job.
    std::vector<std::pair<std::int64_t, std::string>> FeedCloses(const std::string& planId) const;
    // Refuses the next count upgrades of live feeds (0: every one until the
    // faults are cleared with DELETE /_admin/faults) with the status.
    void RefuseFeed(int status, int count = 0) const;
    // Live feed connections accepted from now on are dropped, without a
    // close frame, once they have brought this many messages (0: never).
    void DropFeedAfter(int messages) const;

    // Stops the service and waits for it to end; gives its exit status (-1
    // when a signal ended it). Calls after the first only give the status.
    int Stop();

private:
    std::string mintToken(const std::string& path, const std::string& scope) const;

    pid_t pid_ = -1;
    int status_ = -1;
    bool stopped_ = false;
    std::string baseURL_;
};

}  // namespace skerrow::testing
