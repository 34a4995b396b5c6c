// Run state of the jobs of one workflow run: what each job has come to, read
// by the needs context and the job-level status functions of the jobs after
// it. The parsed workflow is never written to; several jobs may run at once.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quern::runner {

enum class JobStatus { Success, Failure, Cancelled, Skipped };

// "success", "failure", "cancelled", "skipped".
std::string_view String(JobStatus status);
// The status a word names; else the error "invalid job status %q".
common::Result<JobStatus> ParseJobStatus(std::string_view text);

// A job's result and its outputs.
struct JobResult {
    JobStatus Status = JobStatus::Success;
    std::map<std::string, std::string> Outputs;
};

class JobResults {
public:
    // The job's result, or nothing while it has none.
    std::optional<JobResult> Get(const std::string& jobID) const;
    // Sets the job's result, keeping its outputs when result has none.
    void Set(const std::string& jobID, JobStatus status);
    // Adds the job's outputs to those it has: the cells of a matrix job each
    // give theirs, and an empty value does not replace one that is not.
    void SetOutputs(const std::string& jobID, std::map<std::string, std::string> outputs);

private:
    mutable std::mutex mu_;
    std::map<std::string, JobResult> results_;  // guarded by mu_
};

}  // namespace quern::runner
