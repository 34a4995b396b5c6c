#include "quern/runner/job/step_context_name.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace quern::runner {

namespace {

// "__run" for a script; "__<owner>_<repo>" for an action of a repository;
// "__self" for an action of the workflow's own repository; "__docker" for
// a container image.
std::string baseName(const model::Step& step) {
    switch (step.Type()) {
    case model::StepType::RemoteAction: {
        std::string_view uses = step.Uses;
        uses = uses.substr(0, uses.find('@'));
        auto owner = uses.substr(0, uses.find('/'));
        auto rest = uses.substr(std::min(uses.size(), owner.size() + 1));
        auto repo = rest.substr(0, rest.find('/'));
        return "__" + std::string(owner) + "_" + std::string(repo);
    }
    case model::StepType::LocalAction: return "__self";
    case model::StepType::Docker: return "__docker";
    default: return "__run";
    }
}

}  // namespace

void AssignStepContextNames(std::vector<model::Step>& steps) {
    std::set<std::string> taken;
    for (const auto& step : steps) {
        if (!step.ID.empty()) taken.insert(step.ID);
    }
    std::map<std::string, int> uses;
    for (auto& step : steps) {
        if (!step.ID.empty()) continue;
        auto base = baseName(step);
        int& count = uses[base];  // the names given from base so far
        auto name = count == 0 ? base : base + "_" + std::to_string(count + 1);
        while (taken.contains(name)) name = base + "_" + std::to_string(++count + 1);
        ++count;
        taken.insert(name);
        step.ID = std::move(name);
    }
}

bool IsGeneratedStepID(std::string_view id) { return id.starts_with("__"); }

}  // namespace quern::runner
