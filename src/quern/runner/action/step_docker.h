// A step that runs a container image (`uses: docker://image`). Containers
// cannot run on this platform: its main stage fails and says so.
#pragma once

#include "quern/runner/job/run_context.h"
#include "quern/runner/step/step.h"

namespace quern::runner {

class StepDocker : public Step {
public:
    // Both must outlive the step and its executors.
    StepDocker(model::Step* Step, runner::RunContext* RunContext) : Step(Step), RunContext(RunContext) {}

    model::Step* Step;
    runner::RunContext* RunContext;
    StringMap env;

    StringMap& getEnv() override { return env; }
    model::GithubContext getGithubContext(const common::Context& ctx) override;
    std::string getIfExpression(const common::Context& ctx, StepStage stage) override;
    runner::RunContext& getRunContext() override { return *RunContext; }
    model::Step& getStepModel() override { return *Step; }
    core::Executor main() override;
    core::Executor post() override { return {}; }
    core::Executor pre() override { return {}; }
};

}  // namespace quern::runner
