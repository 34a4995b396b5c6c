// A plan: the jobs an event triggers, in stages. Every job of a stage needs
// only jobs of earlier stages, so the jobs of one stage may run side by side.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "quern/model/run.h"

namespace quern::planner {

// One job of one workflow.
using Run = model::Run;

// The run's display text: its job's name, else its job ID.
std::string String(const Run& run);

struct Stage {
    std::vector<Run> Runs;  // in the order of their job IDs, workflow by workflow
};

struct Plan {
    std::vector<Stage> Stages;  // in execution order

    // Whether no stage holds a run.
    bool Empty() const;
};

// Builds the stages of the given jobs of workflow and the jobs they need,
// directly or not (needs of jobs the workflow lacks are dropped). Error:
// "unable to build dependency graph for <name> (<file>)" when a job's needs
// can never be met (a cycle, or a need the workflow lacks), naming them.
common::Result<std::vector<Stage>> createStages(const std::shared_ptr<const model::Workflow>& workflow,
                                                const std::vector<std::string>& jobIDs);

// Appends stages to plan: stage i of plan gets the runs of stages[i] after
// its own, so jobs of several workflows that have the same depth share a
// stage.
void mergeStages(Plan& plan, std::vector<Stage> stages);

}  // namespace quern::planner
