/*
 * Builds execution stages from job needs and merges the stages of several workflows into one plan.
 * createStages first gathers the requested jobs and everything they need, then peels off layers of
 * jobs whose needs are all done. mergeStages appends each workflow's layers index by index, so
 * stage i of the plan holds every job at depth i of any workflow.
 */
#include "quern/planner/plan.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "common/strings.h"

namespace quern::planner {

std::string String(const Run& run) {
    const auto* job = run.Job();
    // A run whose job is missing or unnamed is shown by its ID.
    if (job == nullptr || job->Name.empty()) return run.JobID;
    return job->Name;
}

bool Plan::Empty() const {
    // A plan with no stages also counts as empty.
    return std::all_of(Stages.begin(), Stages.end(), [](const Stage& stage) { return stage.Runs.empty(); });
}

common::Result<std::vector<Stage>> createStages(const std::shared_ptr<const model::Workflow>& workflow,
                                                const std::vector<std::string>& jobIDs) {
    // Every job the given ones need, directly or not, with its needs.
    std::map<std::string, std::vector<std::string>> dependencies;
    // Breadth-first walk: each round visits the needs found in the round before. The dependencies
    // map doubles as the visited set, so a shared need or a cycle is visited only once.
    std::vector<std::string> pending = jobIDs;
    while (!pending.empty()) {
        std::vector<std::string> next;
        for (const auto& id : pending) {
            if (dependencies.contains(id)) continue;
            const auto* job = workflow->GetJob(id);
            // An ID the workflow lacks gets no entry, yet it stays in the needs list of every job
            // that named it, and those jobs can then never finish.
            if (job == nullptr) continue;
            auto needs = job->Needs();
            next.insert(next.end(), needs.begin(), needs.end());
            dependencies.emplace(id, std::move(needs));
        }
        pending = std::move(next);
    }

    std::vector<Stage> stages;
    std::set<std::string> finished;
    while (!dependencies.empty()) {
        Stage stage;
        // Jobs are taken in map order, so the runs of a stage are sorted by ID. Example: A, then B
        // needing A, then C needing A and B give the stages [A], [B], [C].
        for (auto it = dependencies.begin(); it != dependencies.end();) {
            const auto& needs = it->second;
            if (std::all_of(needs.begin(), needs.end(),
                            [&](const std::string& need) { return finished.contains(need); })) {
                stage.Runs.push_back(Run{workflow, it->first});
                it = dependencies.erase(it);
            } else {
                ++it;
            }
        }
        // No job became ready although some remain, so the rest wait on a cycle or on an absent
        // job; all of them are listed in the error.
        if (stage.Runs.empty()) {
            std::vector<std::string> stuck;
            for (const auto& [id, needs] : dependencies)
                stuck.push_back(fmt::format("{} needs {}", id, common::FormatList(needs)));
            return common::Fail(common::Error::Wrap(
                fmt::format("unable to build dependency graph for {} ({})", workflow->Name, workflow->File),
                common::Errorf("jobs whose needs are in a cycle or not in the workflow: {}", fmt::join(stuck, ", "))));
        }
        // Finished is updated only after the pass, so a job cannot land in the same stage as a
        // need taken earlier in that pass.
        for (const auto& run : stage.Runs) finished.insert(run.JobID);
        stages.push_back(std::move(stage));
    }
    return stages;
}

void mergeStages(Plan& plan, std::vector<Stage> stages) {
    // The plan only grows; a shorter stages list leaves the plan's later stages untouched.
    if (plan.Stages.size() < stages.size()) plan.Stages.resize(stages.size());
    for (std::size_t i = 0; i < stages.size(); ++i) {
        auto& runs = plan.Stages[i].Runs;
        runs.insert(runs.end(), std::make_move_iterator(stages[i].Runs.begin()),
                    std::make_move_iterator(stages[i].Runs.end()));
    }
}

}  // namespace quern::planner
