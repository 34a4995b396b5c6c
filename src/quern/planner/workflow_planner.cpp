/*
 * Loads workflow files from a path or from text and plans which of their jobs run, and in what
 * stages. The factories read and validate each workflow into a shared, immutable Workflow and hand
 * the list to WorkflowListPlanner. Each planning call picks job IDs per workflow and lets
 * createStages add their needs and order them. It then merges every workflow's stages into one
 * plan, keeping the last planning error beside it.
 */
#include "quern/planner/workflow_planner.h"

#include <algorithm>
#include <filesystem>

#include <re2/re2.h>

#include "common/fs.h"
#include "common/log.h"

namespace quern::planner {

namespace {

namespace fs = std::filesystem;
using common::Fail;

using WorkflowList = std::vector<std::shared_ptr<const model::Workflow>>;

class WorkflowListPlanner : public WorkflowPlanner {
public:
    explicit WorkflowListPlanner(WorkflowList workflows) : workflows_(std::move(workflows)) {}

    // Events are deduplicated by linear search, keeping the order in which the workflows, and the
    // triggers within each, first name them.
    std::vector<std::string> GetEvents() const override {
        std::vector<std::string> events;
        for (const auto& workflow : workflows_) {
            for (auto& event : workflow->On()) {
                if (std::find(events.begin(), events.end(), event) == events.end()) events.push_back(std::move(event));
            }
        }
        return events;
    }

    PlanResult PlanAll() const override {
        // Every job of every workflow is requested.
        return plan([](const model::Workflow& workflow) { return workflow.GetJobIDs(); });
    }

    PlanResult PlanEvent(std::string_view event) const override {
        return plan([event](const model::Workflow& workflow) -> std::vector<std::string> {
            auto events = workflow.On();
            // Logged only for visibility; a workflow with no triggers simply matches no event.
            if (events.empty()) common::log::Default().Debugf("no events found for workflow: {}", workflow.File);
            // A workflow not triggered by the event contributes no jobs; one that is triggered
            // contributes all of its jobs.
            if (std::find(events.begin(), events.end(), event) == events.end()) return {};
            return workflow.GetJobIDs();
        });
    }

    PlanResult PlanJob(const std::string& jobID) const override {
        // Each workflow is asked for the same ID. One without that job adds no stages, since
        // createStages skips unknown IDs.
        return plan([&jobID](const model::Workflow&) { return std::vector<std::string>{jobID}; });
    }

    const WorkflowList& Workflows() const override { return workflows_; }

private:
    // The plan of the jobs that jobsOf picks in each workflow, and what they
    // need.
    template <class JobsOf>
    PlanResult plan(JobsOf jobsOf) const {
        PlanResult result;
        if (workflows_.empty()) common::log::Default().Debug("no workflows found by planner");
        for (const auto& workflow : workflows_) {
            auto ids = jobsOf(*workflow);
            // An empty pick skips the workflow before any stages are built.
            if (ids.empty()) continue;
            auto stages = createStages(workflow, ids);
            // A workflow whose needs cannot be met is logged and left out. Its error replaces any
            // earlier one, while the other workflows still get planned.
            if (!stages) {
                common::log::Default().Warnf("{}", stages.error());
                result.Error = stages.error();
                continue;
            }
            mergeStages(result.Plan, std::move(*stages));
        }
        return result;
    }

    WorkflowList workflows_;
};

// Reads the workflow text of the file name; an empty name takes name.
common::Result<std::shared_ptr<const model::Workflow>> readWorkflow(const std::string& name, std::string_view text,
                                                                    bool strict) {
    auto read = model::ReadWorkflow(text, strict);
    if (!read) {
        // An empty document surfaces as EndOfData and gets its own message; every other read error
        // is reported as an invalid workflow.
        if (read.error().Is(common::ErrorKind::EndOfData)) {
            return Fail(common::Error::Wrap(fmt::format("unable to read workflow '{}': file is empty", name),
                                            read.error()));
        }
        return Fail(common::Error::Wrap(fmt::format("workflow is not valid. '{}'", name), read.error()));
    }
    // File, and the fallback name, are the name given. For files read from disk this is the base
    // name, not the full path.
    read->File = name;
    if (read->Name.empty()) read->Name = name;
    // Job IDs are checked after decoding, so one bad ID rejects the whole workflow.
    if (auto status = validateJobName(*read); !status) return Fail(status.error());
    return std::make_shared<const model::Workflow>(std::move(*read));
}

// The entries of dir that are no directories, in name order; with recurse
// the same for its subdirectories, each where its name sorts.
common::Status collect(const fs::path& dir, bool recurse, std::vector<fs::path>& files) {
    // The error code is checked at every step. An unreadable directory stops the listing and
    // returns an open error that names the directory.
    std::error_code failed;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed))
        entries.push_back(*it);
    if (failed) return Fail(common::PathError("open", dir.string(), failed.value()));
    // Sorting by file name makes the result independent of the order in which the platform lists
    // entries.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        // Anything that is not a directory is collected; the caller applies the extension filter.
        if (!entry.is_directory(failed)) {
            files.push_back(entry.path());
            common::log::Default().Debugf("Found workflow '{}' in '{}'", entry.path().filename().string(),
                                          entry.path().string());
        } else if (recurse) {
            // A subdirectory's files are inserted where its name sorts, depth first, and the first
            // failure stops the walk.
            if (auto status = collect(entry.path(), recurse, files); !status) return status;
        }
    }
    return {};
}

}  // namespace

common::Status validateJobName(const model::Workflow& workflow) {
    // Compiled once for all calls. For example, build-1 and _lint pass, while 1build and "my job"
    // fail.
    static const RE2 valid("^([[:alpha:]_][[:alnum:]_\\-]*)$");
    for (const auto& id : workflow.GetJobIDs()) {
        if (!RE2::FullMatch(id, valid)) {
            return Fail(
                common::Errorf("workflow is not valid. '{}': Job name '{}' is invalid. Names must start with "
                               "a letter or '_' and contain only alphanumeric characters, '-', or '_'",
                               workflow.Name, id));
        }
    }
    return {};
}

common::Result<std::unique_ptr<WorkflowPlanner>> NewWorkflowPlanner(const std::string& path, bool noRecursion,
                                                                    bool strict) {
    std::error_code failed;
    // Relative paths are made absolute before the stat, so logs and errors name the full path.
    auto absolute = fs::absolute(path, failed);
    if (failed) return Fail(common::PathError("absolute", path, failed.value()));
    auto status = fs::status(absolute, failed);
    if (failed) return Fail(common::PathError("stat", absolute.string(), failed.value()));

    std::vector<fs::path> files;
    // Any path that is not a directory, a file or otherwise, is taken as the only candidate, so it
    // must still end in .yml or .yaml to be read.
    if (fs::is_directory(status)) {
        common::log::Default().Debugf("Loading workflows from '{}'", absolute.string());
        if (!noRecursion) common::log::Default().Debug("Loading workflows recursively");
        if (auto collected = collect(absolute, !noRecursion, files); !collected) return Fail(collected.error());
    } else {
        common::log::Default().Debugf("Loading workflow '{}'", absolute.string());
        files.push_back(absolute);
    }

    WorkflowList workflows;
    for (const auto& file : files) {
        auto name = file.filename().string();
        // Other files are skipped without notice; a file path given with another extension yields
        // a planner with no workflows.
        if (!name.ends_with(".yml") && !name.ends_with(".yaml")) continue;
        common::log::Default().Debugf("Reading workflow '{}'", file.string());
        auto text = common::ReadFile(file.string());
        // The first unreadable or invalid file fails the whole load, so no partial planner is
        // returned.
        if (!text) return Fail(text.error());
        auto workflow = readWorkflow(name, *text, strict);
        if (!workflow) return Fail(workflow.error());
        workflows.push_back(std::move(*workflow));
    }
    return std::make_unique<WorkflowListPlanner>(std::move(workflows));
}

common::Result<std::unique_ptr<WorkflowPlanner>> NewSingleWorkflowPlanner(const std::string& name,
                                                                          std::string_view text) {
    common::log::Default().Debugf("Reading workflow {}", name);
    // Text given directly is always checked against the plain schema.
    auto workflow = readWorkflow(name, text, false);
    if (!workflow) return Fail(workflow.error());
    return std::make_unique<WorkflowListPlanner>(WorkflowList{std::move(*workflow)});
}

}  // namespace quern::planner
