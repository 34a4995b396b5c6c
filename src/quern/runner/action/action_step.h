// What the stages of an action need of the step that uses it: the read
// manifest, where the action's files are, and the child run context of a
// composite action. The local and remote action steps share this base.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/context.h"
#include "common/error.h"
#include "common/io.h"
#include "quern/core/executor.h"
#include "quern/model/action.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/step/step.h"

namespace quern::runner {

// The stages of a composite action's inner steps; absent ones do nothing.
// main alone is set when the inner steps could not be built.
struct CompositeSteps {
    std::optional<core::Executor> pre;
    std::optional<core::Executor> main;
    std::optional<core::Executor> post;
};

class ActionStep : public Step {
public:
    // Both must outlive the step and its executors.
    ActionStep(model::Step* Step, runner::RunContext* RunContext) : Step(Step), RunContext(RunContext) {}

    model::Step* Step;
    runner::RunContext* RunContext;
    StringMap env;
    // The manifest, once read.
    std::optional<model::Action> action;
    // The child run context and inner steps of a composite action, made on
    // first use.
    std::unique_ptr<runner::RunContext> compositeRunContext;
    std::optional<CompositeSteps> compositeSteps;

    StringMap& getEnv() override { return env; }
    runner::RunContext& getRunContext() override { return *RunContext; }
    model::Step& getStepModel() override { return *Step; }

    const model::Action* getActionModel() const { return action ? &*action : nullptr; }
    // The action's directory inside the job's environment.
    virtual std::string getActionPath() = 0;
    // The action's name and its directory inside the job's environment.
    virtual std::pair<std::string, std::string> getContainerActionPaths() = 0;
    // A tar stream of the action's file or directory at path.
    virtual common::Result<std::unique_ptr<common::Reader>> getTarArchive(const common::Context& ctx,
                                                                          const std::string& path) = 0;
    // Puts the action's files into its directory, when they live elsewhere.
    virtual common::Status maybeCopyToActionDir(const common::Context& ctx) = 0;
    // The composite action's child run context, made (with its inner steps)
    // on first use.
    virtual common::Result<runner::RunContext*> getCompositeRunContext(const common::Context& ctx) = 0;
    CompositeSteps* getCompositeSteps() { return compositeSteps ? &*compositeSteps : nullptr; }
};

}  // namespace quern::runner
