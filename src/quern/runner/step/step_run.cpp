/*
 * Runs the script of a run step. main puts a two-step pipeline inside the stage wrapper: the first
 * step chooses the shell and working directory, interpolates the script and copies it into the job
 * environment's per-job directory, and the second runs the resulting command words there. The
 * steps pass state through the StepRun's fields: setupShellCommand fills cmd, cmdline and
 * WorkingDirectory, and runShellCommandExecutor reads them, so the setup step must come first. env
 * is cleared on each run of main's executor before the stage wrapper fills it.
 */
#include "quern/runner/step/step_run.h"

#include <fmt/format.h>

#include "common/strings.h"
#include "quern/core/call_context.h"
#include "quern/host/look_path.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/step/shell_words.h"
#include "quern/runner/step/step_executor.h"

namespace quern::runner {

namespace {

using common::Context;
using common::Status;
using core::Executor;

// runShellCommandExecutor puts this prefix on a failure that happens while the context is done,
// unless the message already starts with it.
constexpr std::string_view kCancelled = "this step has been cancelled";

// The script file of a shell: its extension and the lines around the script.
struct ScriptFormat {
    std::string_view extension;
    std::string_view firstLine;
    std::string_view lastLine;
};

// A shell not listed here, such as a custom template, gets no extension and no extra lines.
// Because the contents are built as first line, newline, script, newline, last line, a bash script
// "echo hi" is written as "\necho hi\n".
ScriptFormat scriptFormatOf(std::string_view shell) {
    if (shell == "bash" || shell == "sh") return {".sh", "", ""};
    if (shell == "pwsh" || shell == "powershell") {
        return {".ps1", "$ErrorActionPreference = 'stop'",
                "if ((Test-Path -LiteralPath variable:/LASTEXITCODE)) { exit $LASTEXITCODE }"};
    }
    if (shell == "cmd") return {".cmd", "@echo off", ""};
    if (shell == "python") return {".py", "", ""};
    return {"", "", ""};
}

// Every shell but cmd reads a carriage return before a line feed as part
// of the line ("true\r: command not found"): a script written with CRLF
// line ends gets plain line feeds.
std::string withLineFeeds(std::string_view script) {
    std::string out;
    out.reserve(script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        // Only a carriage return directly followed by a line feed is dropped, and a lone one
        // stays: "a\r\nb\r" becomes "a\nb\r".
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        out.push_back(script[i]);
    }
    return out;
}

// The command words of a shell template, the first "{0}" replaced by the
// script's path after splitting, so that the path is taken as it is
// whatever characters it holds.
common::Result<std::vector<std::string>> commandWords(std::string_view shellTemplate, const std::string& scriptPath) {
    // The template is split before the path goes in. With template "bash -e {0}" and path
    // "/q/workflow/a b.sh" the result is ["bash", "-e", "/q/workflow/a b.sh"]; a "{0}" inside a
    // longer word, as in "--file={0}", is replaced within that word.
    auto words = SplitShellWords(shellTemplate);
    // A splitting error goes back to the caller unchanged.
    if (!words) return words;
    for (auto& word : *words) {
        if (auto at = word.find("{0}"); at != std::string::npos) {
            word.replace(at, 3, scriptPath);
            break;
        }
    }
    return words;
}

}  // namespace

StepRun::StepRun(model::Step* Step, runner::RunContext* RunContext) : Step(Step), RunContext(RunContext) {}

model::GithubContext StepRun::getGithubContext(const Context& ctx) { return RunContext->getGithubContext(ctx); }

std::string StepRun::getIfExpression(const Context&, StepStage) { return Step->If.Value; }

Executor StepRun::main() {
    auto stage = runStepExecutor(*this, StepStage::Main,
                                 core::NewPipelineExecutor({setupShellCommandExecutor(), runShellCommandExecutor()}));
    return [this, stage](const Context& ctx) -> Status {
        // Clearing env here keeps nothing from an earlier run of this executor; the stage wrapper
        // then builds the environment anew for this run.
        env.clear();
        return stage(ctx);
    };
}

Executor StepRun::setupShellCommandExecutor() {
    return [this](const Context& ctx) -> Status {
        auto script = setupShellCommand(ctx);
        if (!script) return common::Fail(script.error());
        auto& [name, contents] = *script;
        // The script may hold secrets: only its owner reads and runs it.
        return RunContext->JobContainer->Copy(RunContext->JobContainer->GetQuernPath(),
                                              {host::FileEntry{name, 0700, std::move(contents)}})(ctx);
    };
}

Executor StepRun::runShellCommandExecutor() {
    return [this](const Context& ctx) -> Status {
        // The extra search path goes into env itself only here, just before the command runs;
        // setupShell puts it only into a copy, for the shell lookup.
        RunContext->ApplyExtraPath(ctx, env);
        auto status = RunContext->JobContainer->Exec(cmd, env, "", WorkingDirectory)(ctx);
        // The host environment already names a cancellation as such.
        if (!status && ctx.Done() && !status.error().Message().starts_with(kCancelled)) {
            return common::Fail(common::Error::Wrap(kCancelled, status.error()));
        }
        return status;
    };
}

std::string StepRun::getScriptName() const {
    std::string name = Step->ID;
    // Each enclosing run context puts its CurrentStep in front. For step "build" whose parent's
    // CurrentStep is "mid", and whose grandparent's is "top", the loop gives "mid-composite-build"
    // and then "top-composite-mid-composite-build".
    for (const auto* parent = RunContext->Parent; parent != nullptr; parent = parent->Parent) {
        name = fmt::format("{}-composite-{}", parent->CurrentStep, name);
    }
    return "workflow/" + name;
}

common::Result<std::pair<std::string, std::string>> StepRun::setupShellCommand(const Context& ctx) {
    // Without a job environment this fails before anything is decided or written.
    if (!RunContext->JobContainer) return common::Fail("the job has no execution environment to run a script in");
    auto shell = setupShell(ctx);
    // This only sets WorkingDirectory, which runShellCommandExecutor uses later as the directory
    // to run in.
    setupWorkingDirectory(ctx);

    auto evaluator = RunContext->NewStepExpressionEvaluator(ctx, *this);
    auto script = evaluator->Interpolate(ctx, Step->Run);
    if (shell.Shell != "cmd") script = withLineFeeds(script);

    // The step ID becomes a file name below the per-job directory: it must
    // not lead anywhere else.
    auto scriptName = getScriptName();
    // The whole name is checked after the "workflow/" prefix is cut off, so a '/' in any enclosing
    // step's ID is rejected as well. For example, ID "../x" fails on its '/'.
    auto fileName = std::string_view(scriptName).substr(std::string_view("workflow/").size());
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string_view::npos ||
        fileName.find('\0') != std::string_view::npos) {
        return common::Fail(common::Errorf("the step ID {} cannot name a script file", common::Quote(Step->ID)));
    }
    auto format = scriptFormatOf(shell.Shell);
    scriptName += format.extension;
    auto contents = fmt::format("{}\n{}\n{}", format.firstLine, script, format.lastLine);

    if (contents.find("::add-mask::") != std::string::npos || RunContext->Config->InsecureSecrets) {
        core::Logger(ctx).Debugf("Wrote add-mask command to '{}'", scriptName);
    } else {
        core::Logger(ctx).Debugf("Wrote command \n{}\n to '{}'", contents, scriptName);
    }

    auto shellTemplate = shell.ShellCommand();
    auto scriptPath = RunContext->JobContainer->GetQuernPath() + "/" + scriptName;
    // cmdline is the template with the path put in as plain text; only cmd reaches Exec.
    cmdline = shellTemplate;
    if (auto at = cmdline.find("{0}"); at != std::string::npos) cmdline.replace(at, 3, scriptPath);
    auto words = commandWords(shellTemplate, scriptPath);
    if (!words) return common::Fail(words.error());
    cmd = std::move(*words);
    return std::pair{std::move(scriptName), std::move(contents)};
}

// The shell is the step's, else the job default, interpolated by the job evaluator. If that is
// empty, the workflow default is used as it stands. If that is also empty, the shell is bash when
// bash is found on the search path, else sh. For example, with no shell set anywhere and no bash
// found, Shell is "sh" and WorkflowShell stays empty.
model::Step StepRun::setupShell(const Context& ctx) {
    model::Step chosen = *Step;
    const auto* job = RunContext->Job();
    auto shell = Step->Shell;
    if (shell.empty() && job != nullptr) shell = job->Defaults.Run.Shell;
    chosen.WorkflowShell = RunContext->jobEvaluator(ctx).Interpolate(ctx, shell);
    if (chosen.WorkflowShell.empty() && RunContext->Run.Workflow) {
        chosen.WorkflowShell = RunContext->Run.Workflow->Defaults.Run.Shell;
    }
    if (!chosen.WorkflowShell.empty()) {
        chosen.Shell = chosen.WorkflowShell;
        return chosen;
    }
    // The lookup searches a copy, so env itself is left untouched until runShellCommandExecutor
    // adds the extra path to it.
    auto searchEnv = env;
    RunContext->ApplyExtraPath(ctx, searchEnv);
    chosen.Shell = host::LookPath2("bash", searchEnv) ? "bash" : "sh";
    return chosen;
}

// The lookup order is the same as for the shell: the step's value, else the job default,
// interpolated, then the workflow default uninterpolated; if all are empty, WorkingDirectory stays
// empty.
void StepRun::setupWorkingDirectory(const Context& ctx) {
    const auto* job = RunContext->Job();
    auto directory = Step->WorkingDirectory;
    if (directory.empty() && job != nullptr) directory = job->Defaults.Run.WorkingDirectory;
    WorkingDirectory = RunContext->jobEvaluator(ctx).Interpolate(ctx, directory);
    if (WorkingDirectory.empty() && RunContext->Run.Workflow) {
        WorkingDirectory = RunContext->Run.Workflow->Defaults.Run.WorkingDirectory;
    }
}

}  // namespace quern::runner
