// A step of a running job, whatever its kind: what the stage wrapper, the
// evaluators and the job executor need of it.
#pragma once

#include <map>
#include <string>

#include "common/context.h"
#include "quern/core/executor.h"
#include "quern/model/github_context.h"
#include "quern/model/step.h"

namespace quern::runner {

struct RunContext;

// The three stages a step runs in.
enum class StepStage { Pre, Main, Post };

class Step {
public:
    virtual ~Step() = default;
    // The step's own environment, built by the stage wrapper.
    virtual std::map<std::string, std::string>& getEnv() = 0;
    virtual model::GithubContext getGithubContext(const common::Context& ctx) = 0;
    // The condition text of the given stage.
    virtual std::string getIfExpression(const common::Context& ctx, StepStage stage) = 0;
    virtual RunContext& getRunContext() = 0;
    virtual model::Step& getStepModel() = 0;
    virtual core::Executor main() = 0;
    virtual core::Executor post() = 0;
    virtual core::Executor pre() = 0;
};

}  // namespace quern::runner
