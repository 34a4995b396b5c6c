// The planner over the corpus of real workflow files: every event of every
// workflow plans, each job once, after the jobs it needs.
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "quern/planner/workflow_planner.h"

namespace quern::planner {
namespace {

// For each event the corpus declares, checks that no workflow and job pair is planned twice, that
// every job of every workflow the event triggers is planned, and that each need sits in an earlier
// stage.
TEST(CorpusPlanTest, EveryEventPlansEveryJobAfterItsNeeds) {
    const std::string dir = std::string(QUERN_CORPUS_DIR) + "/workflows";
    // Skipped rather than failed when the corpus directory is absent.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    // As in the files tests, true reads only the top directory and false leaves strict validation
    // off.
    auto planner = NewWorkflowPlanner(dir, true, false);
    ASSERT_TRUE(planner) << planner.error().Message();
    const auto& workflows = (*planner)->Workflows();
    EXPECT_GT(workflows.size(), 100U);
    for (const auto& event : (*planner)->GetEvents()) {
        SCOPED_TRACE(event);
        auto planned = (*planner)->PlanEvent(event);
        ASSERT_FALSE(planned.Error) << planned.Error->Message();
        // The stage of each run, by workflow and job ID.
        std::map<std::pair<const model::Workflow*, std::string>, std::size_t> stageOf;
        // Keys pair the workflow pointer with the job ID because IDs repeat across files; emplace
        // returning false marks a duplicate.
        for (std::size_t stage = 0; stage < planned.Plan.Stages.size(); ++stage) {
            for (const auto& run : planned.Plan.Stages[stage].Runs) {
                EXPECT_TRUE(stageOf.emplace(std::pair{run.Workflow.get(), run.JobID}, stage).second)
                    << run.Workflow->File << ": " << run.JobID << " planned twice";
            }
        }
        // Counts the jobs of the matching workflows; the equality check at the end rules out runs
        // planned for workflows the event does not trigger.
        std::size_t expected = 0;
        for (const auto& workflow : workflows) {
            auto events = workflow->On();
            if (std::find(events.begin(), events.end(), event) == events.end()) continue;
            expected += workflow->Jobs.size();
            for (const auto& [id, job] : workflow->Jobs) {
                auto found = stageOf.find({workflow.get(), id});
                ASSERT_NE(found, stageOf.end()) << workflow->File << ": " << id;
                for (const auto& need : job.Needs()) {
                    auto needed = stageOf.find({workflow.get(), need});
                    ASSERT_NE(needed, stageOf.end()) << workflow->File << ": " << need;
                    // Strictly less: a job may not share a stage with a job it needs.
                    EXPECT_LT(needed->second, found->second) << workflow->File << ": " << id << " needs " << need;
                }
            }
        }
        EXPECT_EQ(stageOf.size(), expected);
    }
}

}  // namespace
}  // namespace quern::planner
