// Whether and where a job runs: its platform from runs-on, its condition,
// and its top executor.
#include "common/strings.h"
#include "quern/core/call_context.h"
#include "quern/runner/job/job_executor.h"
#include "quern/runner/job/reusable_workflow.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/step/step_factory.h"

namespace quern::runner {

using common::Context;
using common::Fail;
using common::Status;

// A job without runs-on gives an empty list rather than an error; otherwise the raw node is
// evaluated before RunsOn() is read, and an evaluation failure is wrapped and returned.
common::Result<std::vector<std::string>> RunContext::runsOnPlatformNames(const Context& ctx) {
    auto* job = Job();
    if (job == nullptr || job->RawRunsOn.Kind == common::yaml::NodeKind::None) return std::vector<std::string>{};
    if (auto status = jobEvaluator(ctx).EvaluateYamlNode(ctx, job->RawRunsOn); !status) {
        return Fail(common::Error::Wrap("error while evaluating runs-on", status.error()));
    }
    return job->RunsOn();
}

std::string RunContext::runsOnImage(const Context& ctx) {
    auto* job = Job();
    if (job == nullptr || job->RawRunsOn.Kind == common::yaml::NodeKind::None) {
        // A missing runs-on is only logged; the lookup below then finds no labels and yields an
        // empty image.
        core::Logger(ctx).Errorf("'runs-on' key not defined in {}", String());
    }
    // A runs-on that cannot be read fails the job before it gets here.
    auto labels = runsOnPlatformNames(ctx);
    if (!labels) return "";
    // Labels are lowercased before lookup and the first with a non-empty mapping wins: runs-on
    // [self-hosted, linux] with only linux mapped gives linux's image.
    for (const auto& label : *labels) {
        auto image = Config->Platforms.find(common::ToLower(label));
        if (image != Config->Platforms.end() && !image->second.empty()) return image->second;
    }
    return "";
}

std::string RunContext::containerImage(const Context& ctx) {
    auto* job = Job();
    if (job == nullptr) return "";
    auto container = job->Container();
    if (!container) return "";
    return jobEvaluator(ctx).Interpolate(ctx, container->Image);
}

std::string RunContext::platformImage(const Context& ctx) {
    auto image = containerImage(ctx);
    // A job container's image takes precedence over the runs-on mapping.
    return image.empty() ? runsOnImage(ctx) : image;
}

bool RunContext::IsHostEnv(const Context& ctx) {
    // Host mode needs both no job container and a runs-on that maps to -self-hosted, compared
    // case-insensitively.
    return containerImage(ctx).empty() && common::EqualFold(runsOnImage(ctx), "-self-hosted");
}

common::Result<bool> RunContext::isEnabled(const Context& ctx) {
    auto* job = Job();
    if (job == nullptr) return Fail(common::Errorf("job '{}' not found in the workflow", Run.JobID));
    const auto& condition = job->If.Value;
    // The if: condition is evaluated with DefaultStatusCheck::Success as its implicit status
    // check.
    auto runJob = EvalBool(ctx, jobEvaluator(ctx), condition, DefaultStatusCheck::Success);
    if (!runJob) {
        return Fail(common::Errorf("  ❌  Error in if-expression: \"if: {}\" ({})", condition, runJob.error()));
    }
    auto [type, invalid] = job->Type();
    if (invalid) return Fail(*invalid);
    // A false condition records the job as skipped and returns false, not an error.
    if (!*runJob) {
        result(JobStatus::Skipped);
        core::Logger(ctx)
            .WithField("jobResult", "skipped")
            .Debugf("Skipping job '{}' due to '{}'", job->Name, condition);
        return false;
    }
    // Reusable workflows skip the platform check.
    if (type == model::JobType::LocalReusableWorkflow || type == model::JobType::RemoteReusableWorkflow) return true;
    auto labels = runsOnPlatformNames(ctx);
    if (!labels) return Fail(labels.error());
    // A job goes to a runner that has every label it names: one label this
    // machine lacks keeps it from running here.
    std::vector<std::string> unmapped;
    for (const auto& label : *labels) {
        auto image = Config->Platforms.find(common::ToLower(label));
        if (image == Config->Platforms.end() || image->second.empty()) unmapped.push_back(label);
    }
    // With no runs-on but a job container, the labels are empty and the container image lets the
    // job run; with no image at all it returns false without a log line.
    if (unmapped.empty() && !platformImage(ctx).empty()) return true;
    for (const auto& label : unmapped) {
        core::Logger(ctx).Infof("🚧  Skipping unsupported platform -- Try running with `-P {}=...`", label);
    }
    return false;
}

common::Result<core::Executor> RunContext::Executor() {
    auto* job = Job();
    if (job == nullptr) return Fail(common::Errorf("job '{}' not found in the workflow", Run.JobID));
    auto [type, invalid] = job->Type();
    if (invalid) return Fail(*invalid);
    // A job that its accessors cannot read does not start.
    if (auto problems = job->CheckFields(); !problems.empty()) {
        std::vector<common::Error> errors;
        for (const auto& problem : problems) errors.push_back(problem.Error());
        return Fail(common::Error::Wrap(fmt::format("the job '{}' cannot run", Run.JobID),
                                        common::Error::Join(errors)));
    }
    core::Executor executor;
    // A custom executor registered for the job type replaces the built-in one.
    if (auto custom = Config->CustomExecutor.find(type); custom != Config->CustomExecutor.end()) {
        executor = custom->second(*this);
    } else if (type == model::JobType::Default) {
        executor = newJobExecutor(*this, newStep, *this);
    } else if (type == model::JobType::LocalReusableWorkflow) {
        executor = newReusableWorkflowExecutor(*this, Config->Workdir, job->Uses);
    } else {
        executor = newRemoteReusableWorkflowExecutor(*this);
    }
    // The semaphore is created once on the shared Config, so jobs sharing that Config share its
    // Parallel slots.
    if (Config->Parallel > 0 && !Config->semaphore)
        Config->semaphore = std::make_shared<JobSemaphore>(Config->Parallel);
    // Only default jobs take a slot; reusable-workflow jobs run without one.
    auto semaphore = type == model::JobType::Default ? Config->semaphore : nullptr;
    // The executor captures this, so the RunContext must outlive it; isEnabled is evaluated when
    // it runs, not when it is built.
    return core::Executor([this, executor, semaphore](const Context& ctx) -> Status {
        auto enabled = isEnabled(ctx);
        if (!enabled) return Fail(enabled.error());
        if (!*enabled) return {};
        if (!semaphore) return executor(ctx);
        // A failed acquire ends the job without running it; the slot is released after the
        // executor returns, whatever its status.
        if (auto acquired = semaphore->Acquire(ctx); !acquired) {
            return Fail(common::Error::Wrap("failed to acquire semaphore", acquired.error()));
        }
        auto status = executor(ctx);
        semaphore->Release();
        return status;
    });
}

}  // namespace quern::runner
