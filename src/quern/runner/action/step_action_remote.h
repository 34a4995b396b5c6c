// A step that uses an action of another repository
// (`uses: owner/repo[/path]@ref`): fetched through the action cache and
// read once, by whichever of its pre and main stages runs first, then
// copied into the job's directory for each stage that runs its files. A
// checkout of the job's own repository copies the workspace instead.
#pragma once

#include <optional>

#include "quern/runner/action/action_step.h"
#include "quern/runner/action/remote_action.h"

namespace quern::runner {

class StepActionRemote : public ActionStep {
public:
    using ActionStep::ActionStep;

    std::optional<RemoteAction> remoteAction;
    std::string cacheDir;     // owner/repo
    std::string resolvedSha;  // the commit the ref named

    // The job's, with the action's repository and ref once known.
    model::GithubContext getGithubContext(const common::Context& ctx) override;
    // Main: the step's if:; post: the manifest's post-if; pre: "false" for
    // a checkout of the job's own repository, else the manifest's pre-if.
    std::string getIfExpression(const common::Context& ctx, StepStage stage) override;
    // Starts the step's environment afresh and prepares the action; then
    // the pre stage, when the action has one. A failure to prepare is left
    // for the main stage to report.
    core::Executor pre() override;
    // Prepares the action (unless done), then runs it, or copies the
    // workspace for a checkout of the job's own repository.
    core::Executor main() override;
    core::Executor post() override;

    std::string getActionPath() override;
    // (safeFilename(uses)/path, <job directory>/actions/safeFilename(uses)/path).
    std::pair<std::string, std::string> getContainerActionPaths() override;
    common::Result<std::unique_ptr<common::Reader>> getTarArchive(const common::Context& ctx,
                                                                  const std::string& path) override;
    // Unpacks the whole action into its directory.
    common::Status maybeCopyToActionDir(const common::Context& ctx) override;
    // Made once; later calls give it the step's current inputs and the
    // job's search path.
    common::Result<runner::RunContext*> getCompositeRunContext(const common::Context& ctx) override;

    // Parses uses, fetches the ref and reads the manifest; at most once.
    common::Status prepareActionExecutor(const common::Context& ctx);

private:
    // actions/checkout of the job's own repository and ref, not forced to
    // run.
    bool skipsCheckout(const common::Context& ctx);
    std::pair<std::string, std::string> actionPaths(const std::string& subPath);

    std::optional<common::Error> prepareError_;
};

}  // namespace quern::runner
