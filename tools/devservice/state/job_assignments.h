// The jobs queued for runners through the admin API: each job's message as
// the service filled it in, who acquired it, its lease and what the runner
// sent when it completed the job through the run service.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fields.h"

namespace skerrow::devservice {

// How long a lease lasts from its last renewal.
inline constexpr std::chrono::minutes kJobLeaseLength{10};
// The most jobs the service keeps; the oldest finished ones go first.
inline constexpr std::size_t kMaxAssignments = 1024;

struct JobAssignment {
    std::int64_t RequestID = 0;
    std::string RunnerRequestID;  // what acquisition names the job by
    std::string PlanID;
    std::string JobID;
    std::string Scope;
    std::string Kind;           // "classic" or "run_service"
    std::int64_t RunnerID = 0;  // the agent the job was queued for
    std::string Message;        // the job message, raw JSON
    bool Acquired = false;
    std::int64_t Renewals = 0;
    std::string LockedUntil;  // of the last renewal
    bool Completed = false;
    common::json::Raw Completion;  // the completejob body as sent
    std::string ScopeIdentifier;   // of the job's plan; not shown
    std::string JobToken;          // the access token of its "SystemVssConnection"; not shown

    static constexpr auto JSONFields() {
        using common::json::Field;
        using common::json::kOmitEmpty;
        return std::make_tuple(Field{"request_id", &JobAssignment::RequestID},
                               Field{"runner_request_id", &JobAssignment::RunnerRequestID},
                               Field{"job_id", &JobAssignment::JobID}, Field{"kind", &JobAssignment::Kind},
                               Field{"acquired", &JobAssignment::Acquired}, Field{"renewals", &JobAssignment::Renewals},
                               Field{"locked_until", &JobAssignment::LockedUntil},
                               Field{"completed", &JobAssignment::Completed},
                               Field{"completion", &JobAssignment::Completion, kOmitEmpty});
    }
};

enum class AssignmentRefusal {
    Unknown,      // no such job
    OtherRunner,  // queued for, or acquired by, another runner
    Completed,    // the job is over
};

// Safe to use from any thread.
class JobAssignments {
public:
    // Keeps the job; gives the next request id (1 for the first job).
    std::int64_t NextRequestID();
    void Add(JobAssignment job);

    // The job message for the runner: the job must have been queued for it.
    // Acquiring again is allowed (the runner retries after a lost answer).
    std::expected<std::string, AssignmentRefusal> Acquire(std::string_view runnerRequestID, std::int64_t runnerID);
    // Extends the lease of the job named by its plan and job ids, or by its
    // request id; gives the job's scope and the new end of the lease.
    std::expected<std::pair<std::string, std::string>, AssignmentRefusal> Renew(std::string_view planID,
                                                                                std::string_view jobID);
    std::expected<std::string, AssignmentRefusal> RenewRequest(std::int64_t requestID, std::int64_t runnerID);
    // The scope of the job, over or not.
    std::optional<std::string> KnownScope(std::string_view planID, std::string_view jobID) const;
    // The scope of the job, which must still run.
    std::expected<std::string, AssignmentRefusal> ScopeOf(std::string_view planID, std::string_view jobID) const;
    // Finishes the job with the completion as sent.
    std::expected<void, AssignmentRefusal> Complete(std::string_view planID, std::string_view jobID,
                                                    common::json::Raw completion);

    std::vector<JobAssignment> OfPlan(std::string_view planID) const;

private:
    JobAssignment* find(std::string_view planID, std::string_view jobID);
    std::string renew(JobAssignment& job);

    mutable std::mutex mu_;
    std::int64_t lastRequestID_ = 0;   // guarded by mu_
    std::vector<JobAssignment> jobs_;  // guarded by mu_, oldest first
};

}  // namespace skerrow::devservice
