/*
 * Runs a configured hook script inside the job container. The executor picks the script, builds
 * the job environment with the github variables and the added search path, and runs the script
 * with its output logged line by line. It reports the start and the result to the observer. The
 * container's log writers are swapped for the run and put back afterwards.
 */
#include "quern/runner/job/job_hooks.h"

#include "common/env.h"
#include "quern/core/call_context.h"
#include "quern/runner/commands/line_writer.h"
#include "quern/runner/job/run_context.h"

namespace quern::runner {

using common::Context;
using common::Status;

core::Executor jobHook(RunContext& rc, JobHook hook) {
    return [&rc, hook](const Context& parent) -> Status {
        const auto& script = hook == JobHook::Started ? rc.Config->JobStartedHook : rc.Config->JobCompletedHook;
        // Without a job container nothing runs, and the observer gets no event.
        if (script.empty() || !rc.JobContainer) return {};
        const std::string name(String(hook));
        auto ctx = core::WithLogger(
            parent, core::Logger(parent).WithFields({{"step", name},
                                                     {"stepid", common::log::FieldValue::List{
                                                                    hook == JobHook::Started ? "--setup-runner"
                                                                                             : "--complete-runner"}}}));
        auto logger = core::Logger(ctx);
        rc.Observer->HookStarted(hook);
        logger.Infof("⭐ Run {}", name);
        logger.Infof("A job {} hook has been configured by the self-hosted runner administrator: {}",
                     hook == JobHook::Started ? "started" : "completed", script);

        auto env = rc.GetEnv();
        rc.withGithubEnv(ctx, rc.getGithubContext(ctx), env);
        // PATH falls back to the engine's own, or to a minimal one when that is unset, before
        // ApplyExtraPath adds the steps' directories.
        if (!env.contains("PATH")) env["PATH"] = common::LookupEnv("PATH").value_or("/usr/bin:/bin");
        rc.ApplyExtraPath(ctx, env);
        std::vector<std::string> command{script};
        // Only the suffix decides: "hook.sh" runs as bash -e hook.sh, which stops at its first
        // failing command, and anything else is executed directly.
        if (script.ends_with(".sh")) command = {"bash", "-e", script};

        auto rawLogger = logger.WithField("raw_output", true);
        // Hook output does not pass through the command handler, so workflow commands in it are
        // logged as plain text, at info level whatever LogOutput says.
        auto writer = NewLineWriter({[rawLogger](std::string_view line) {
            rawLogger.Info(line);
            return true;
        }});
        auto previous = rc.JobContainer->ReplaceLogWriter(writer, writer);
        auto status = rc.JobContainer->Exec(command, env, "", "")(ctx);
        // The writers are put back before the result is logged, so the success or failure lines do
        // not go through the hook's writer.
        rc.JobContainer->ReplaceLogWriter(previous.first, previous.second);

        const auto result = status ? model::StepStatus::Success : model::StepStatus::Failure;
        if (status) {
            logger.WithField("stepResult", static_cast<std::int64_t>(result)).Infof("  ✅  Success - {}", name);
        } else {
            logger.Errorf("the job {} hook failed: {}", hook == JobHook::Started ? "started" : "completed",
                          status.error());
            logger.WithField("stepResult", static_cast<std::int64_t>(result)).Infof("  ❌  Failure - {}", name);
        }
        rc.Observer->HookCompleted(hook, result);
        // The failure is both logged here and returned; whether it fails the job is up to the
        // caller's chaining.
        return status;
    };
}

}  // namespace quern::runner
