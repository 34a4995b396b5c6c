/*
 * Defines the command line with CLI11: the eval, validate and run subcommands each fill an options
 * struct, and the handler of the one parsed subcommand runs. Flags whose meaning depends on
 * whether they were given at all (--job/--step, --pty/--no-pty) are read into locals first. They
 * are copied into the options only after parsing. Help and parse errors end with CLI11's own
 * output and status 0 or 2.
 */
#include <iostream>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "quern/cli/commands.h"

namespace quern::cli {

namespace {

// A command line that cannot be parsed.
constexpr int kUsageStatus = 2;

}  // namespace

int Execute(int argc, char** argv) {
    CLI::App app("quern: the workflow engine of skerrow", "quern");
    // Exactly one subcommand is required, so none or two make parsing fail with the usage status.
    app.require_subcommand(1);

    EvalOptions eval;
    auto* evalCmd = app.add_subcommand("eval", "Evaluate one expression and print its value as a JSON line");
    evalCmd->add_option("expression", eval.Expression, "the expression, without the ${{ }} around it")->required();
    evalCmd->add_option("--contexts", eval.ContextsFile,
                        "JSON file whose top-level keys are the contexts (github, env, matrix, ...); "
                        "default: standard input");
    bool jobCondition = false;
    bool stepCondition = false;
    // --job and --step exclude each other, so at most one of them sets eval.Condition below.
    auto* jobFlag = evalCmd->add_flag("--job", jobCondition,
                                      "evaluate as a job's if: condition (status from needs.<id>.result)");
    evalCmd->add_flag("--step", stepCondition, "evaluate as a step's if: condition (status from job.status)")
        ->excludes(jobFlag);

    ValidateOptions validate;
    auto* validateCmd = app.add_subcommand(
        "validate", "Check workflow files and action manifests; print each problem as FILE:LINE:COLUMN: message");
    validateCmd->add_option("files", validate.Files, "workflow files, and action manifests (action.yml, action.yaml)")
        ->required();
    validateCmd->add_flag("--strict", validate.Strict, "check workflows strictly: triggers required and checked");
    validateCmd->add_flag("--action", validate.Action, "read every file as an action manifest");

    RunOptions run;
    auto* runCmd = app.add_subcommand("run",
                                      "Run the jobs an event triggers in a repository's workflows on this machine");
    runCmd->add_option("path", run.Path,
                       "a workflow file, or a directory of them (default: .github/workflows of the workspace)");
    runCmd->add_option("-j,--job", run.Job, "run only this job and the jobs it needs, whatever the event");
    runCmd->add_flag("-l,--list", run.List, "print the plan (stages, jobs, matrix combinations) instead of running it");
    runCmd->add_option("--matrix", run.Matrix, "KEY=VALUE: run only the matrix combinations with this value")
        ->allow_extra_args(false);
    runCmd->add_option("--parallel", run.Parallel, "jobs that run at once (default: one per processor)")
        ->check(CLI::NonNegativeNumber);
    runCmd
        ->add_option("-P,--platform", run.Platforms,
                     "map a runs-on label to an image: label=-self-hosted runs its jobs on this machine "
                     "(default for self-hosted, linux, freebsd, ubuntu-latest, ubuntu-2x.04), label= unmaps it")
        ->allow_extra_args(false);
    runCmd->add_option("--env", run.Env, "NAME=VALUE in the job environment")->allow_extra_args(false);
    runCmd->add_option("-s,--secret", run.Secrets, "NAME=VALUE, or NAME to take the value from this environment")
        ->allow_extra_args(false);
    runCmd->add_option("--var", run.Vars, "NAME=VALUE in the vars context")->allow_extra_args(false);
    runCmd->add_option("-i,--input", run.Inputs, "NAME=VALUE workflow input (the event payload's inputs)")
        ->allow_extra_args(false);
    runCmd->add_option("-C,--directory", run.Workdir, "the workspace (default: the current directory)");
    runCmd->add_option("-e,--event,--event-name", run.EventName, "the event that triggers the run")
        ->capture_default_str();
    runCmd->add_option("--event-path", run.EventPath, "JSON file with the event payload (default: the inputs, or {})");
    runCmd
        ->add_option("--server-url", run.ServerURL,
                     "where remote actions are fetched from (owner/repo below it), also github.server_url")
        ->capture_default_str();
    runCmd->add_option("--action-cache-dir", run.ActionCacheDir,
                       "where fetched actions are kept (default: quern under XDG_CACHE_HOME or ~/.cache)");
    bool terminal = false;
    // --pty sets terminal to true and --no-pty to false. run.Terminal gets a value only when
    // either was given; otherwise the run command decides.
    auto* terminalFlag = runCmd->add_flag("--pty,!--no-pty", terminal,
                                          "give steps a pseudo-terminal (default: when output is a terminal)");
    runCmd->add_flag("--json", run.JSON, "log entries as JSON lines");
    runCmd->add_flag("-v,--verbose", run.Verbose, "log debug entries too");
    runCmd->add_option("--summary-dir", run.SummaryDir,
                       "write each job's step summaries to DIR/<job>.md (default: print them after the job)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error. A help request returns 0, and every other parse
        // error becomes status 2.
        int status = app.exit(e);
        return status == 0 ? 0 : kUsageStatus;
    }
    if (evalCmd->parsed()) {
        if (jobCondition) eval.Condition = "job";
        if (stepCondition) eval.Condition = "step";
        // RunEval reads the contexts from standard input when no file is given, and it is told
        // whether that input is a terminal.
        return RunEval(eval, std::cin, ::isatty(STDIN_FILENO) == 1, std::cout);
    }
    if (validateCmd->parsed()) return RunValidate(validate, std::cout);
    if (runCmd->parsed()) {
        if (terminalFlag->count() > 0) run.Terminal = terminal;
        return RunWorkflow(run, std::cout, std::cerr);
    }
    // Reached only if no subcommand reports being parsed, which the required subcommand rules out
    // after a successful parse.
    return kUsageStatus;
}

}  // namespace quern::cli
