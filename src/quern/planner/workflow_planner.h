// The workflow planner: reads workflow files and plans the jobs an event
// (or a job ID) calls for.
//
//     auto planner = NewWorkflowPlanner(".github/workflows", false, false);
//     auto planned = (*planner)->PlanEvent("push");
//     if (planned.Error) ...;  // a workflow whose needs cannot be met
//     for (const auto& stage : planned.Plan.Stages) ...
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "quern/model/workflow.h"
#include "quern/planner/plan.h"

namespace quern::planner {

// A plan with the error of a workflow that could not be planned (the last
// one when several could not); the plan holds the jobs of the others.
struct PlanResult {
    planner::Plan Plan;
    std::optional<common::Error> Error;
};

class WorkflowPlanner {
public:
    virtual ~WorkflowPlanner() = default;

    // The events of all workflows, in workflow order, each once.
    virtual std::vector<std::string> GetEvents() const = 0;
    // Every job of every workflow.
    virtual PlanResult PlanAll() const = 0;
    // The jobs of every workflow that lists event among its triggers.
    virtual PlanResult PlanEvent(std::string_view event) const = 0;
    // The job jobID and the jobs it needs, in every workflow that has it.
    virtual PlanResult PlanJob(const std::string& jobID) const = 0;
    // The workflows read, in the order they were found.
    virtual const std::vector<std::shared_ptr<const model::Workflow>>& Workflows() const = 0;
};

// A planner for the workflow file path, or for the files named *.yml or
// *.yaml in the directory path (with noRecursion its own entries only, else
// its whole tree in lexical order). Each workflow's File is the file's name
// and a workflow without a name gets it too. Errors: the path cannot be
// read; "unable to read workflow '<name>': file is empty: ..."; "workflow
// is not valid. '<name>': ..." for a file that is no valid workflow (strict
// checks it against the strict schema) or holds an invalid job ID.
common::Result<std::unique_ptr<WorkflowPlanner>> NewWorkflowPlanner(const std::string& path, bool noRecursion,
                                                                    bool strict);

// A planner for one workflow read from text (not strict), named name.
common::Result<std::unique_ptr<WorkflowPlanner>> NewSingleWorkflowPlanner(const std::string& name,
                                                                          std::string_view text);

// Fails with "workflow is not valid. '<workflow name>': Job name '<id>' is
// invalid. Names must start with a letter or '_' and contain only
// alphanumeric characters, '-', or '_'" for the first job ID that does not
// have that form.
common::Status validateJobName(const model::Workflow& workflow);

}  // namespace quern::planner
