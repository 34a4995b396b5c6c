/*
 * Runs an action kept in the workspace. The main stage reads the manifest from the job container
 * and then runs the action, pre only resets the step's environment, and post runs when its guards
 * allow. Files are read in place through ToContainerPath and GetContainerArchive, so nothing is
 * copied. A composite action gets one run context, built on the first request and reused
 * afterwards.
 */
#include "quern/runner/action/step_action_local.h"

#include <filesystem>

#include "common/fs.h"
#include "common/url.h"
#include "quern/runner/action/action_reader.h"
#include "quern/runner/action/action_runner.h"
#include "quern/runner/action/composite.h"
#include "quern/runner/step/step_executor.h"

namespace quern::runner {

using common::Context;
using common::Fail;
using common::Status;
using core::Executor;

namespace {

// Writes a file of the action on this machine.
Status writeHostFile(const std::string& dir, const std::string& name, const std::string& contents, std::uint32_t mode) {
    std::error_code failed;
    // create_directories reports no error when the directory already exists, so only a real
    // failure to create it returns early.
    std::filesystem::create_directories(dir, failed);
    if (failed) return Fail(common::PathError("mkdir", dir, failed.value()));
    return common::WriteFileAtomic(dir + "/" + name, contents, static_cast<mode_t>(mode));
}

}  // namespace

model::GithubContext StepActionLocal::getGithubContext(const Context& ctx) { return RunContext->getGithubContext(ctx); }

std::string StepActionLocal::getIfExpression(const Context&, StepStage stage) {
    switch (stage) {
    case StepStage::Main: return Step->If.Value;
    // The manifest is only known after main has read it, so before that the post condition is
    // empty.
    case StepStage::Post: return action ? action->Runs.PostIf : "";
    case StepStage::Pre: return "";
    }
    return "";
}

Executor StepActionLocal::pre() {
    return [this](const Context&) -> Status {
        env.clear();
        return {};
    };
}

Executor StepActionLocal::main() {
    return runStepExecutor(*this, StepStage::Main, [this](const Context& ctx) -> Status {
        auto dir = actionDir();
        auto source = [this](const Context& c, const std::string& path) { return getTarArchive(c, path); };
        // Each name is joined to the host directory and then mapped to its container path, because
        // the archive is taken from the job container.
        auto readFile = [&](const std::string& name) {
            return readActionFile(ctx, source, RunContext->JobContainer->ToContainerPath(dir + "/" + name), false);
        };
        auto read = readActionImpl(ctx, *Step, dir, "", readFile, writeHostFile);
        if (!read) return Fail(read.error());
        // Kept on the step so that the post condition and getCompositeRunContext can see the
        // manifest.
        action = std::move(*read);
        return runActionImpl(*this)(ctx);
    });
}

Executor StepActionLocal::post() {
    return guardedStage(*this, shouldRunPostStep, hasPostStep,
                        runStepExecutor(*this, StepStage::Post, runPostStep(*this)));
}

std::string StepActionLocal::actionDir() const {
    // The path is built on the host side; getActionPath maps it into the container.
    return common::url::CleanPath(RunContext->Config->Workdir + "/" + Step->Uses);
}

std::string StepActionLocal::getActionPath() { return RunContext->JobContainer->ToContainerPath(actionDir()); }

std::pair<std::string, std::string> StepActionLocal::getContainerActionPaths() { return {Step->Uses, getActionPath()}; }

common::Result<std::unique_ptr<common::Reader>> StepActionLocal::getTarArchive(const Context& ctx,
                                                                               const std::string& path) {
    return RunContext->JobContainer->GetContainerArchive(ctx, path);
}

Status StepActionLocal::maybeCopyToActionDir(const Context&) { return {}; }

common::Result<runner::RunContext*> StepActionLocal::getCompositeRunContext(const Context& ctx) {
    if (!action) return Fail("the action's manifest has not been read");
    // Built only on the first call. Later calls return the same context without refreshing inputs
    // or search path, unlike the remote step.
    if (!compositeRunContext) {
        compositeRunContext = newCompositeRunContext(ctx, *RunContext, *this, getContainerActionPaths().second);
        compositeSteps = compositeExecutor(*compositeRunContext, *action);
    }
    return compositeRunContext.get();
}

}  // namespace quern::runner
