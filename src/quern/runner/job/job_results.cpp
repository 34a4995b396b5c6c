/*
 * Maps job statuses to and from their words and keeps each job's status and outputs in a map
 * behind one mutex, so jobs running at once can record and read results; Get hands out a copy.
 */
#include "quern/runner/job/job_results.h"

#include "common/strings.h"

namespace quern::runner {

std::string_view String(JobStatus status) {
    switch (status) {
    case JobStatus::Success: return "success";
    case JobStatus::Failure: return "failure";
    case JobStatus::Cancelled: return "cancelled";
    case JobStatus::Skipped: return "skipped";
    }
    return "";
}

common::Result<JobStatus> ParseJobStatus(std::string_view text) {
    for (auto status : {JobStatus::Success, JobStatus::Failure, JobStatus::Cancelled, JobStatus::Skipped}) {
        // Parsing goes through String, so the two stay in step; the match is exact and
        // case-sensitive.
        if (text == String(status)) return status;
    }
    return common::Fail(common::Errorf("invalid job status {}", common::Quote(text)));
}

std::optional<JobResult> JobResults::Get(const std::string& jobID) const {
    std::lock_guard lock(mu_);
    auto found = results_.find(jobID);
    if (found == results_.end()) return std::nullopt;
    return found->second;
}

void JobResults::Set(const std::string& jobID, JobStatus status) {
    std::lock_guard lock(mu_);
    results_[jobID].Status = status;
}

void JobResults::SetOutputs(const std::string& jobID, std::map<std::string, std::string> outputs) {
    std::lock_guard lock(mu_);
    auto& kept = results_[jobID].Outputs;
    for (auto& [name, value] : outputs) {
        // Example: kept {a: "1"} and given {a: "", b: ""} give {a: "1", b: ""}.
        if (!value.empty() || !kept.contains(name)) kept[name] = std::move(value);
    }
}

}  // namespace quern::runner
