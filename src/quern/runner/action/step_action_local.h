// A step that uses an action of the workspace (`uses: ./path`): its
// manifest is read when the main stage runs, and it has no pre stage.
#pragma once

#include "quern/runner/action/action_step.h"

namespace quern::runner {

class StepActionLocal : public ActionStep {
public:
    using ActionStep::ActionStep;

    model::GithubContext getGithubContext(const common::Context& ctx) override;
    // Main: the step's if:; post: the manifest's post-if; pre: empty.
    std::string getIfExpression(const common::Context& ctx, StepStage stage) override;
    // Starts the step's environment afresh; nothing runs.
    core::Executor pre() override;
    // Reads the manifest, then runs the action.
    core::Executor main() override;
    // The post stage, when the main stage ran and the action has one.
    core::Executor post() override;

    // Workdir/uses, as the job's environment sees it.
    std::string getActionPath() override;
    // (uses, getActionPath()).
    std::pair<std::string, std::string> getContainerActionPaths() override;
    common::Result<std::unique_ptr<common::Reader>> getTarArchive(const common::Context& ctx,
                                                                  const std::string& path) override;
    // The files are where they are: nothing to copy.
    common::Status maybeCopyToActionDir(const common::Context& ctx) override;
    // Made once, then reused as it is.
    common::Result<runner::RunContext*> getCompositeRunContext(const common::Context& ctx) override;

private:
    // The action's directory on this machine.
    std::string actionDir() const;
};

}  // namespace quern::runner
