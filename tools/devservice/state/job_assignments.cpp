/*
 * Holds job assignments in a vector, oldest first, under one mutex. Each public method takes the
 * lock and finds the job by runner request id, by request id, or by plan and job id. It then
 * returns a copy or a refusal. The private helpers find and renew run inside those locked calls
 * and take no lock of their own. Every lookup except KnownScope refuses a completed job.
 */
#include "devservice/state/job_assignments.h"

#include <algorithm>

#include "common/time_format.h"

namespace skerrow::devservice {

std::int64_t JobAssignments::NextRequestID() {
    std::lock_guard lock(mu_);
    return ++lastRequestID_;
}

void JobAssignments::Add(JobAssignment job) {
    std::lock_guard lock(mu_);
    // At the cap, the oldest completed job makes room; if none has completed, the oldest job of
    // all goes, even if it is still running. One removal per Add keeps the size at kMaxAssignments
    // or below.
    if (jobs_.size() >= kMaxAssignments) {
        auto finished = std::ranges::find_if(jobs_, &JobAssignment::Completed);
        jobs_.erase(finished != jobs_.end() ? finished : jobs_.begin());
    }
    jobs_.push_back(std::move(job));
}

std::expected<std::string, AssignmentRefusal> JobAssignments::Acquire(std::string_view runnerRequestID,
                                                                      std::int64_t runnerID) {
    std::lock_guard lock(mu_);
    auto job = std::ranges::find(jobs_, runnerRequestID, &JobAssignment::RunnerRequestID);
    if (job == jobs_.end()) return std::unexpected(AssignmentRefusal::Unknown);
    // The runner check comes before the completed check, so another runner asking about a finished
    // job gets OtherRunner, not Completed.
    if (job->RunnerID != runnerID) return std::unexpected(AssignmentRefusal::OtherRunner);
    if (job->Completed) return std::unexpected(AssignmentRefusal::Completed);
    // Acquired is set here but never checked, so the same runner acquiring again gets the message
    // again.
    job->Acquired = true;
    return job->Message;
}

std::string JobAssignments::renew(JobAssignment& job) {
    ++job.Renewals;
    // The lease runs kJobLeaseLength from now, not from the previous end. Renewing at minute 0 and
    // again at minute 3 moves the end from minute 10 to minute 13.
    job.LockedUntil = common::FormatTimeMillis(std::chrono::system_clock::now() + kJobLeaseLength);
    return job.LockedUntil;
}

JobAssignment* JobAssignments::find(std::string_view planID, std::string_view jobID) {
    // The first job with both ids wins; Add does not check for duplicates, so a later job with the
    // same pair is never found here.
    auto job = std::ranges::find_if(jobs_,
                                    [&](const JobAssignment& j) { return j.PlanID == planID && j.JobID == jobID; });
    return job == jobs_.end() ? nullptr : &*job;
}

std::expected<std::pair<std::string, std::string>, AssignmentRefusal> JobAssignments::Renew(std::string_view planID,
                                                                                            std::string_view jobID) {
    std::lock_guard lock(mu_);
    auto* job = find(planID, jobID);
    if (!job) return std::unexpected(AssignmentRefusal::Unknown);
    if (job->Completed) return std::unexpected(AssignmentRefusal::Completed);
    // Unlike RenewRequest, this path takes no runner id, so it does not check which runner is
    // renewing.
    return std::pair{job->Scope, renew(*job)};
}

std::expected<std::string, AssignmentRefusal> JobAssignments::RenewRequest(std::int64_t requestID,
                                                                           std::int64_t runnerID) {
    std::lock_guard lock(mu_);
    auto job = std::ranges::find(jobs_, requestID, &JobAssignment::RequestID);
    if (job == jobs_.end()) return std::unexpected(AssignmentRefusal::Unknown);
    if (job->RunnerID != runnerID) return std::unexpected(AssignmentRefusal::OtherRunner);
    if (job->Completed) return std::unexpected(AssignmentRefusal::Completed);
    return renew(*job);
}

std::optional<std::string> JobAssignments::KnownScope(std::string_view planID, std::string_view jobID) const {
    std::lock_guard lock(mu_);
    // find is non-const because it returns a mutable pointer; here that pointer is only read,
    // under the same lock.
    const auto* job = const_cast<JobAssignments*>(this)->find(planID, jobID);
    if (!job) return std::nullopt;
    return job->Scope;
}

std::expected<std::string, AssignmentRefusal> JobAssignments::ScopeOf(std::string_view planID,
                                                                      std::string_view jobID) const {
    std::lock_guard lock(mu_);
    auto* job = const_cast<JobAssignments*>(this)->find(planID, jobID);
    if (!job) return std::unexpected(AssignmentRefusal::Unknown);
    if (job->Completed) return std::unexpected(AssignmentRefusal::Completed);
    return job->Scope;
}

std::expected<void, AssignmentRefusal> JobAssignments::Complete(std::string_view planID, std::string_view jobID,
                                                                common::json::Raw completion) {
    std::lock_guard lock(mu_);
    auto* job = find(planID, jobID);
    if (!job) return std::unexpected(AssignmentRefusal::Unknown);
    if (job->Completed) return std::unexpected(AssignmentRefusal::Completed);
    // Once a job is completed, a second Complete is refused as Completed, so the first completion
    // body is the one kept.
    job->Completed = true;
    job->Completion = std::move(completion);
    return {};
}

std::vector<JobAssignment> JobAssignments::OfPlan(std::string_view planID) const {
    std::lock_guard lock(mu_);
    std::vector<JobAssignment> found;
    for (const auto& job : jobs_) {
        // The matches are returned as copies, so the caller reads them after the lock is released.
        if (job.PlanID == planID) found.push_back(job);
    }
    return found;
}

}  // namespace skerrow::devservice
