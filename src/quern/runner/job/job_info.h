// What the job executor needs of a running job: its environment's start,
// stop and close, its outputs, matrix, steps and result.
#pragma once

#include <string>
#include <vector>

#include "quern/core/executor.h"
#include "quern/model/matrix_value.h"
#include "quern/model/step.h"
#include "quern/runner/job/job_results.h"

namespace quern::runner {

class JobInfo {
public:
    virtual ~JobInfo() = default;
    virtual core::Executor closeContainer() = 0;
    virtual core::Executor interpolateOutputs() = 0;
    virtual const model::MatrixCombination& matrix() = 0;
    // Sets the job's result.
    virtual void result(JobStatus result) = 0;
    virtual core::Executor startContainer() = 0;
    // The job's steps, or nullptr when the job is not found.
    virtual std::vector<model::Step>* steps() = 0;
    virtual core::Executor stopContainer() = 0;
};

}  // namespace quern::runner
