// A run step: the script of a step's `run:`, written into the job's
// environment and run through a shell.
#pragma once

#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "quern/core/executor.h"
#include "quern/model/step.h"
#include "quern/runner/expr/evaluation_environment.h"
#include "quern/runner/step/step.h"

namespace quern::runner {

class StepRun : public Step {
public:
    // Both must outlive the step and its executors.
    StepRun(model::Step* Step, runner::RunContext* RunContext);

    // The step record. It is left as it is: the jobs of a matrix and the
    // uses of a composite action run the same record, each with a shell
    // chosen anew.
    model::Step* Step;
    runner::RunContext* RunContext;
    // The command as separate words, and the command line they came from.
    std::vector<std::string> cmd;
    std::string cmdline;
    // The step's environment, built by the stage wrapper.
    StringMap env;
    // The working directory as resolved; a relative one is below the
    // environment's working area.
    std::string WorkingDirectory;

    StringMap& getEnv() override { return env; }
    model::GithubContext getGithubContext(const common::Context& ctx) override;
    // The step's if: text, for every stage.
    std::string getIfExpression(const common::Context& ctx, StepStage stage) override;
    runner::RunContext& getRunContext() override { return *RunContext; }
    model::Step& getStepModel() override { return *Step; }
    // The stage wrapper around setupShellCommandExecutor, then
    // runShellCommandExecutor, with an environment that starts empty.
    core::Executor main() override;
    core::Executor post() override { return {}; }
    core::Executor pre() override { return {}; }

    // Decides the shell and working directory, writes the script into the
    // environment's per-job directory and splits the command line into cmd.
    core::Executor setupShellCommandExecutor();
    // Runs cmd with env (the job's extra search path in front) in
    // WorkingDirectory.
    core::Executor runShellCommandExecutor();

    // "workflow/" and the step ID; inside composite actions the ID has each
    // enclosing step's ID and "-composite-" in front, the outermost first.
    std::string getScriptName() const;

private:
    // The script's name and contents; fills cmd and cmdline.
    common::Result<std::pair<std::string, std::string>> setupShellCommand(const common::Context& ctx);
    // A copy of the step record with the shell chosen for this run in Shell
    // and the shell the workflow gave in WorkflowShell.
    model::Step setupShell(const common::Context& ctx);
    void setupWorkingDirectory(const common::Context& ctx);
};

}  // namespace quern::runner
