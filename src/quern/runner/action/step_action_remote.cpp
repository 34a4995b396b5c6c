/*
 * Runs an action from another repository. prepareActionExecutor parses uses, fetches the ref
 * through the action cache and reads the manifest, keeping either the result or the first error;
 * both pre and main call it. Files come as tar archives of the fetched commit, keyed by cacheDir
 * and resolvedSha, and maybeCopyToActionDir unpacks them under the job's actions directory. A
 * checkout of the job's own repository is not fetched: main copies the workdir into the container
 * instead. The composite run context is made once and refreshed on later calls.
 */
#include "quern/runner/action/step_action_remote.h"

#include "common/strings.h"
#include "common/url.h"
#include "quern/core/call_context.h"
#include "quern/runner/action/action_reader.h"
#include "quern/runner/action/action_runner.h"
#include "quern/runner/action/composite.h"
#include "quern/runner/action/git_action_cache.h"
#include "quern/runner/step/step_executor.h"

namespace quern::runner {

using common::Context;
using common::Error;
using common::Fail;
using common::Status;
using core::Executor;

model::GithubContext StepActionRemote::getGithubContext(const Context& ctx) {
    auto github = RunContext->getGithubContext(ctx);
    if (remoteAction) {
        github.ActionRepository = remoteAction->Org + "/" + remoteAction->Repo;
        github.ActionRef = remoteAction->Ref;
    }
    return github;
}

std::string StepActionRemote::getIfExpression(const Context& ctx, StepStage stage) {
    switch (stage) {
    case StepStage::Main: return Step->If.Value;
    case StepStage::Post: return action ? action->Runs.PostIf : "";
    case StepStage::Pre:
        // A skipped checkout never reads its manifest, so its pre stage is turned off explicitly.
        if (skipsCheckout(ctx)) return "false";
        return action ? action->Runs.PreIf : "";
    }
    return "";
}

bool StepActionRemote::skipsCheckout(const Context& ctx) {
    return !RunContext->Config->NoSkipCheckout && isLocalCheckout(RunContext->getGithubContext(ctx), *Step);
}

Executor StepActionRemote::pre() {
    auto stage = guardedStage(*this, shouldRunPreStep, hasPreStep,
                              runStepExecutor(*this, StepStage::Pre, runPreStep(*this)));
    return [this, stage](const Context& ctx) -> Status {
        // A preparation failure is only logged here and counts as success, because main calls
        // prepareActionExecutor again and gets the stored error.
        env.clear();
        if (auto prepared = prepareActionExecutor(ctx); !prepared) {
            core::Logger(ctx).Debugf("the action of step '{}' is not ready: {}", Step->String(), prepared.error());
            return {};
        }
        return stage(ctx);
    };
}

Executor StepActionRemote::main() {
    return runStepExecutor(*this, StepStage::Main, [this](const Context& ctx) -> Status {
        // This returns at once if pre already prepared the action, or repeats pre's stored
        // failure.
        if (auto prepared = prepareActionExecutor(ctx); !prepared) return prepared;
        if (!skipsCheckout(ctx)) return runActionImpl(*this)(ctx);
        auto logger = core::Logger(ctx);
        // With a bound workdir, nothing is copied.
        if (RunContext->Config->BindWorkdir) {
            logger.Debug("Skipping local actions/checkout because you bound your workspace");
            return {};
        }
        const auto& config = *RunContext->Config;
        std::string path;
        // The with.path input is interpolated by the job evaluator and appended to the container
        // workdir. Without it, the copy goes to the workdir itself.
        if (auto given = Step->With.find("path"); given != Step->With.end()) {
            path = RunContext->jobEvaluator(ctx).Interpolate(ctx, given->second);
        }
        auto destination = common::url::CleanPath(RunContext->JobContainer->ToContainerPath(config.Workdir) + "/" +
                                                  path);
        return RunContext->JobContainer->CopyDir(destination, config.Workdir + "/.", config.UseGitIgnore)(ctx);
    });
}

Executor StepActionRemote::post() {
    return guardedStage(*this, shouldRunPostStep, hasPostStep,
                        runStepExecutor(*this, StepStage::Post, runPostStep(*this)));
}

Status StepActionRemote::prepareActionExecutor(const Context& ctx) {
    // Both being set means an earlier call succeeded. A skipped checkout sets remoteAction but not
    // action, so it parses again on each call.
    if (remoteAction && action) return {};
    if (prepareError_) return Fail(*prepareError_);
    // Every failure below is stored, so later calls return the same error without fetching again.
    auto fail = [this](Error error) -> Status {
        prepareError_ = error;
        return Fail(std::move(error));
    };

    auto parsed = newRemoteAction(Step->Uses);
    if (!parsed) {
        return fail(common::Errorf(
            "expected format {{org}}/{{repo}}[/path]@ref. Actual '{}' Input string was not in a correct format",
            Step->Uses));
    }
    auto github = RunContext->getGithubContext(ctx);
    parsed->URL = github.ServerURL;
    remoteAction = std::move(parsed);
    auto logger = core::Logger(ctx);
    if (remoteAction->IsCheckout() && skipsCheckout(ctx)) {
        logger.Debug("Skipping local actions/checkout because workdir was already copied");
        return {};
    }

    auto& config = *RunContext->Config;
    auto token = github.Token;
    // Owner/repo is compared case-insensitively. A match points the URL at the public instance and
    // swaps in that instance's token.
    for (const auto& replaced : config.ReplaceGheActionWithGithubCom) {
        if (common::EqualFold(replaced, remoteAction->Org + "/" + remoteAction->Repo)) {
            remoteAction->URL = "https://" + config.PublicGitHubInstance;
            token = config.ReplaceGheActionTokenWithGithubCom;
        }
    }

    // cacheDir names the repository in the cache. The fetch resolves the ref to a commit id, kept
    // in resolvedSha for every later archive read.
    cacheDir = remoteAction->Org + "/" + remoteAction->Repo;
    auto url = remoteAction->CloneURL();
    auto sha = actionCacheOf(config)->Fetch(ctx, cacheDir, url, remoteAction->Ref, token);
    if (!sha) {
        return fail(Error::Wrap(fmt::format("failed to fetch \"{}\" version \"{}\"", url, remoteAction->Ref),
                                sha.error()));
    }
    resolvedSha = *sha;

    auto source = [this](const Context& c, const std::string& path) { return getTarArchive(c, path); };
    auto readFile = [&](const std::string& name) {
        // Manifest names are looked up below the action's path inside the commit: with Path "sub",
        // a name n is read as "sub/n".
        auto path = remoteAction->Path.empty() ? name : remoteAction->Path + "/" + name;
        return readActionFile(ctx, source, path, true);
    };
    auto read = readActionImpl(ctx, *Step, resolvedSha, remoteAction->Path, readFile, nullptr);
    if (!read) return fail(read.error());
    action = std::move(*read);
    return {};
}

std::string StepActionRemote::getActionPath() { return remoteAction ? remoteAction->Path : ""; }

std::pair<std::string, std::string> StepActionRemote::actionPaths(const std::string& subPath) {
    auto name = common::url::CleanPath(safeFilename(Step->Uses) + "/" + subPath);
    // safeFilename turns "o/r/sub@v1" into "o-r-sub@v1" before subPath is appended. The prefix is
    // removed only when the name starts with the action cache directory.
    auto relative = getOsSafeRelativePath(name, RunContext->ActionCacheDir());
    return {relative, RunContext->JobContainer->GetQuernPath() + "/actions/" + relative};
}

std::pair<std::string, std::string> StepActionRemote::getContainerActionPaths() { return actionPaths(getActionPath()); }

common::Result<std::unique_ptr<common::Reader>> StepActionRemote::getTarArchive(const Context& ctx,
                                                                                const std::string& path) {
    // This reads the resolved commit, so prepareActionExecutor must have succeeded first.
    return actionCacheOf(*RunContext->Config)->GetTarArchive(ctx, cacheDir, resolvedSha, path);
}

Status StepActionRemote::maybeCopyToActionDir(const Context& ctx) {
    auto tar = getTarArchive(ctx, "");
    if (!tar) return Fail(tar.error());
    // The whole commit is unpacked into the action's root directory, not only its subpath.
    return RunContext->JobContainer->CopyTarStream(ctx, actionPaths("").second + "/", **tar);
}

common::Result<runner::RunContext*> StepActionRemote::getCompositeRunContext(const Context& ctx) {
    if (!action) return Fail("the action's manifest has not been read");
    if (!compositeRunContext) {
        compositeRunContext = newCompositeRunContext(ctx, *RunContext, *this, getContainerActionPaths().second);
        compositeSteps = compositeExecutor(*compositeRunContext, *action);
        return compositeRunContext.get();
    }
    // On reuse, inputs and env are evaluated again for this call, and the parent's extra path
    // entries are added, walking them from last to first.
    compositeRunContext->Environment.Replace(evaluateCompositeInputAndEnv(ctx, *RunContext, *this));
    auto parentPath = RunContext->Environment.ExtraPath();
    for (auto path = parentPath.rbegin(); path != parentPath.rend(); ++path) {
        compositeRunContext->Environment.AddPath(*path);
    }
    return compositeRunContext.get();
}

}  // namespace quern::runner
