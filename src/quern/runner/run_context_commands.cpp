// What the workflow commands and the environment files change in a run
// context: the job environment, a step's outputs and the search path.
#include <algorithm>

#include "common/strings.h"
#include "quern/core/call_context.h"
#include "quern/runner/run_context.h"

namespace quern::runner {

namespace {

// The property "name", empty when absent.
std::string nameProperty(const StringMap& properties) {
    auto found = properties.find("name");
    return found != properties.end() ? found->second : "";
}

// Sets name to value; when case is ignored, an existing entry of the name in
// any case is overwritten under its own spelling.
void mergeOne(StringMap& target, const std::string& name, const std::string& value, bool ignoreCase) {
    if (ignoreCase) {
        auto existing = std::find_if(target.begin(), target.end(),
                                     [&name](const auto& entry) { return common::EqualFold(entry.first, name); });
        if (existing != target.end()) {
            existing->second = value;
            return;
        }
    }
    target[name] = value;
}

}  // namespace

void RunContext::setEnv(const common::Context& ctx, const StringMap& properties, const std::string& value) {
    auto name = nameProperty(properties);
    core::Logger(ctx)
        .WithFields({{"command", "set-env"}, {"name", name}, {"arg", value}})
        .Infof("  ⚙  ::set-env:: {}={}", name, value);
    bool ignoreCase = JobContainer && JobContainer->IsEnvironmentCaseInsensitive();
    // The job environment is built first, so that the variable lands on it
    // rather than on an empty map that would hide it.
    mergeOne(GetEnv(), name, value, ignoreCase);
    mergeOne(GlobalEnv, name, value, ignoreCase);
}

void RunContext::setOutput(const common::Context& ctx, const StringMap& properties, const std::string& value) {
    auto name = nameProperty(properties);
    auto result = StepResults.find(CurrentStep);
    if (result == StepResults.end()) {
        core::Logger(ctx).Infof("  ❗  no outputs used step '{}'", CurrentStep);
        return;
    }
    core::Logger(ctx)
        .WithFields({{"command", "set-output"}, {"name", name}, {"arg", value}})
        .Infof("  ⚙  ::set-output:: {}={}", name, value);
    result->second.Outputs[name] = value;
}

void RunContext::addPath(const common::Context& ctx, const std::string& path) {
    core::Logger(ctx).WithFields({{"command", "add-path"}, {"arg", path}}).Infof("  ⚙  ::add-path:: {}", path);
    std::erase(ExtraPath, path);
    ExtraPath.insert(ExtraPath.begin(), path);
}

}  // namespace quern::runner
