// What the workflow commands and the environment files change in a run
// context: the job environment, a step's outputs and the search path.
#include "quern/core/call_context.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/job/runner_variables.h"

namespace quern::runner {

namespace {

// The property "name", empty when absent.
std::string nameProperty(const StringMap& properties) {
    auto found = properties.find("name");
    return found != properties.end() ? found->second : "";
}

}  // namespace

void RunContext::setEnv(const common::Context& ctx, const StringMap& properties, const std::string& value) {
    auto name = nameProperty(properties);
    if (IsReservedVariable(name)) {
        core::Logger(ctx).Warnf("  ❗  {} is the runner's own variable: a step cannot set it", name);
        return;
    }
    // NODE_OPTIONS would load code into every later node action of the job.
    if (name == "NODE_OPTIONS") {
        core::Logger(ctx).Warnf("  ❗  NODE_OPTIONS cannot be set through GITHUB_ENV: it is left as it was");
        return;
    }
    core::Logger(ctx)
        .WithFields({{"command", "set-env"}, {"name", name}, {"arg", value}})
        .Infof("  ⚙  ::set-env:: {}={}", name, value);
    Environment.SetVariable(name, value, JobContainer && JobContainer->IsEnvironmentCaseInsensitive());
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
    Environment.AddPath(path);
}

}  // namespace quern::runner
