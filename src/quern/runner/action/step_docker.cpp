/*
 * Handles a container-image step by failing its main stage with a message that names the step and
 * the image. The if: condition and github context come straight from the job.
 */
#include "quern/runner/action/step_docker.h"

#include "quern/runner/step/step_executor.h"

namespace quern::runner {

model::GithubContext StepDocker::getGithubContext(const common::Context& ctx) {
    return RunContext->getGithubContext(ctx);
}

std::string StepDocker::getIfExpression(const common::Context&, StepStage) { return Step->If.Value; }

core::Executor StepDocker::main() {
    return runStepExecutor(*this, StepStage::Main, [this](const common::Context&) -> common::Status {
        return common::Fail(common::Errorf(
            "step '{}' runs the container image {}: container actions cannot run on this platform, which has no "
            "container engine",
            Step->String(), Step->Uses));
    });
}

}  // namespace quern::runner
