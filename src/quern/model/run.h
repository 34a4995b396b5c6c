// A run: the workflow and the ID of the job being run in it.
#pragma once

#include <memory>
#include <string>

#include "quern/model/workflow.h"

namespace quern::model {

struct Run {
    std::shared_ptr<const model::Workflow> Workflow;
    std::string JobID;

    // The job being run as parsed, or nullptr.
    const model::Job* Job() const { return Workflow ? Workflow->GetJob(JobID) : nullptr; }
};

}  // namespace quern::model
