/*
 * Parses the command line with CLI11 into the option structs of configure, run, remove, worker and
 * svc, then hands control to the chosen command's entry point. Each subcommand collects stray
 * words and unknown flags instead of failing the parse. These are reported afterwards as "rootCmd:
 * ..." with status 2, the same status parse errors get. The JIT configuration of run and remove
 * defaults to ACTIONS_RUNNER_INPUT_JITCONFIG and is read only after parsing, once it is known
 * whether the command line gave it. With no subcommand, the help text is printed and 0 returned.
 */
#include <optional>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/jit_config_input.h"
#include "common/console.h"
#include "common/env.h"
#include "common/version.h"

namespace skerrow::cli {

using common::Printf;

namespace {

// A parse failure: "rootCmd: <error>" and the usual usage-error status.
constexpr int kUsageStatus = 2;

// Lets a subcommand collect stray words and flags itself, so that they can
// be reported the way the rest of the command line is.
void acceptExtras(CLI::App* command) {
    // allow_extras keeps unknown arguments in remaining() instead of raising an error, and
    // positionals_at_end(false) lets them appear among the options.
    command->allow_extras();
    command->positionals_at_end(false);
}

// Stray arguments: an unknown flag, or any positional word (no command takes one).
std::optional<std::string> strayArgumentsError(CLI::App* command) {
    // Any flag among the extras is reported before words are counted. Example: "run --foo x" gives
    // "unknown flag: --foo", and "run x y" gives "accepts at most 0 arg(s), received 2". A lone
    // "-" counts as a word.
    auto extras = command->remaining();
    if (extras.empty()) return std::nullopt;
    for (const auto& word : extras) {
        if (word.size() > 1 && word[0] == '-') return "unknown flag: " + word;
    }
    return fmt::format("accepts at most {} arg(s), received {}", 0, extras.size());
}

CLI::Option* addList(CLI::App* command, const std::string& name, std::vector<std::string>& target,
                     const std::string& help) {
    // Each occurrence takes one argument, which is split at commas, and take_all keeps the values
    // of every occurrence. Example: "-l a,b -l c" gives {a, b, c}.
    return command->add_option(name, target, help)->delimiter(',')->allow_extra_args(false)->take_all();
}

// --jitconfig TEXT (or "-" for standard input) and --jitconfig-file FILE,
// one of them at most; gives the first.
CLI::Option* addJITConfigOptions(CLI::App* command, JITConfigInput& input, const std::string& help) {
    // Only the text option is returned, so the caller can count whether --jitconfig itself
    // appeared. excludes makes giving both options a parse error.
    auto* text = command->add_option("--jitconfig", input.Text,
                                     help +
                                         " (- reads it from standard input; prefer it or --jitconfig-file: a "
                                         "text on the command line is visible to every local user)");
    command->add_option("--jitconfig-file", input.File, help + " in this file")->excludes(text);
    return text;
}

// The JIT configuration of the input into target; false after printing why it
// cannot be read.
bool readJITConfig(const JITConfigInput& input, std::string& target) {
    // The text "-" always reads standard input here.
    auto text = ReadJITConfig(input, STDIN_FILENO);
    if (!text) {
        Printf("jitconfig cannot be read: {}\n", text.error());
        return false;
    }
    target = std::move(*text);
    return true;
}

}  // namespace

int Execute(int argc, char** argv) {
    CLI::App app("skerrow: a self-hosted runner for the GitHub Actions service", "skerrow");
    app.set_version_flag("--version", fmt::format("skerrow version {}", common::kVersion));
    // Allows at most one subcommand; with none, the help is printed below.
    app.require_subcommand(0, 1);
    // Empty names turn off CLI11's help-all flag.
    app.set_help_all_flag("", "");

    registration::ConfigureRunner configure;
    auto* configureCmd = app.add_subcommand("configure", "Configure your self-hosted runner");
    configureCmd->add_option("--url", configure.URL, "url of your repository, organization or enterprise");
    configureCmd->add_option("--token", configure.Token, "runner registration token");
    configureCmd->add_option("--pat", configure.Pat,
                             "personal access token with access to your repository, organization or enterprise");
    addList(configureCmd, "-l,--labels", configure.Labels, "custom user labels for your new runner");
    configureCmd->add_option("--name", configure.Name, "custom runner name");
    configureCmd->add_flag("--no-default-labels", configure.NoDefaultLabels,
                           "do not automatically add the following system labels: self-hosted, freebsd and amd64");
    addList(configureCmd, "--system-labels", configure.SystemLabels, "custom system labels for your new runner");
    configureCmd->add_option("--runnergroup", configure.RunnerGroup,
                             "name of the runner group to use will ask if more than one is available");
    configureCmd->add_flag("--unattended", configure.Unattended, "suppress shell prompts during configure");
    configureCmd->add_flag("--trace", configure.Trace, "trace http communication with the github action service");
    configureCmd->add_flag("--ephemeral", configure.Ephemeral,
                           "configure a single use runner, runner deletes it's setting.json ( and the actions "
                           "service should remove their registrations at the same time ) after executing one job "
                           "( implies '--once' on run ). This is not supported for multi runners.");
    configureCmd->add_option("--runner-guard", configure.RunnerGuard,
                             "reject jobs and configure quern (deprecated, code removed)");
    configureCmd->add_flag("--replace", configure.Replace, "replace any existing runner with the same name");
    configureCmd->add_flag("--disableupdate", configure.DisableUpdate,
                           "actions/runner disable updates (has no effect)");
    configureCmd->add_flag("--print-jitconfig", configure.PrintJITConfig,
                           "print the runner configuration as jitconfig");
    configureCmd->add_flag("--save-actionsrunnerconfig", configure.SaveActionsRunnerConfig,
                           "use the format of actions/runner to save the configuration");
    // capture_default_str shows the field's initial value in the help text.
    configureCmd->add_option("--work", configure.WorkFolder, "actions/runner work folder (has no effect)")
        ->capture_default_str();

    // Read once and used as the default text of both run and remove; --jitconfig on the command
    // line overwrites it.
    auto inputJITConfig = common::LookupEnv("ACTIONS_RUNNER_INPUT_JITCONFIG").value_or("");

    RunCommand run;
    JITConfigInput runJIT;
    runJIT.Text = inputJITConfig;
    auto* runCmd = app.add_subcommand("run", "Run your self-hosted runner");
    runCmd->add_flag("--once", run.Once, "only execute one job and exit");
    // capture_default_str shows the default of true in the help.
    runCmd->add_flag("-t,--terminal", run.Terminal, "allocate a pty if possible")->capture_default_str();
    runCmd->add_flag("--trace", run.Trace, "trace http communication with the github action service");
    addList(runCmd, "--worker-args", run.WorkerArgs, "custom worker for your runner");
    auto* runJITText = addJITConfigOptions(runCmd, runJIT, "read the runner configuration from the jitconfig");

    registration::RemoveRunner remove;
    JITConfigInput removeJIT;
    removeJIT.Text = inputJITConfig;
    // The environment gives --local its default, which the flag on the command line can then set.
    remove.Local = common::LookupEnvBool("ACTIONS_RUNNER_INPUT_LOCAL").value_or(false);
    auto* removeCmd = app.add_subcommand("remove", "Remove your self-hosted runner");
    removeCmd->add_option("--url", remove.URL,
                          "url of your repository, organization or enterprise ( required to unconfigure version <= "
                          "0.0.3 )");
    removeCmd->add_option("--token", remove.Token, "runner registration or remove token");
    removeCmd->add_option("--pat", remove.Pat,
                          "personal access token with access to your repository, organization or enterprise");
    removeCmd->add_flag("--unattended", remove.Unattended, "suppress shell prompts during configure");
    removeCmd->add_option("--name", remove.Name, "name of the runner to remove");
    removeCmd->add_flag("--trace", remove.Trace, "trace http communication with the github action service");
    removeCmd->add_flag("--force", remove.Force,
                        "force remove the instance even if the service responds with an error");
    auto* removeJITText = addJITConfigOptions(
        removeCmd, removeJIT, "read the runner configuration from the jitconfig, this doesn't replace token/pat");
    removeCmd->add_flag("--local", remove.Local, "only delete the configuration")->capture_default_str();

    // worker takes no options: its job arrives as frames on standard input.
    auto* workerCmd = app.add_subcommand(
        "worker",
        "Run as self-hosted runner worker, can be used to create ephemeral worker without exposing other "
        "job requests");

    ServiceCommand service;
    // The current directory is the default working directory of every svc action, and svc run may
    // override it. When getcwd fails, the default stays empty.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) service.WorkingDirectory = cwd;
    auto* svcCmd = app.add_subcommand("svc", "Manage the runner as a system service");
    // svc without an action is a parse error.
    svcCmd->require_subcommand(1);
    svcCmd
        ->add_option("--env-file", service.EnvFile,
                     "environment file in dotenv syntax (NAME=value lines) with the variables of the service")
        ->capture_default_str();
    svcCmd->add_option("--instance", service.Instance,
                       "name of this runner's service when several runners live on one machine (skerrow-NAME)");
    svcCmd->add_option("--manager", service.Manager, "service manager: systemd or rcd (default: this system's)")
        ->check(CLI::IsMember({"systemd", "rcd"}));
    const std::pair<const char*, const char*> serviceActions[] = {
        {"run", "Used as service entrypoint"},
        {"install", "Install the service may require admin privileges"},
        {"uninstall", "Uninstall the service may require admin privileges"},
        {"start", "Start the service may require admin privileges"},
        {"stop", "Stop the service may require admin privileges"},
        {"status", "Show whether the service is installed and running, and its latest errors"},
    };
    // Every action shares the svc options and records its own name in service.Subcommand when
    // parsed. Only run gets --working-directory, and only install and uninstall get --root.
    for (const auto& [name, help] : serviceActions) {
        auto* action = svcCmd->add_subcommand(name, help);
        const std::string_view actionName(name);
        if (actionName == "run") {
            action->add_option("--working-directory", service.WorkingDirectory,
                               "path to the working directory of the runner config");
        }
        if (actionName == "install" || actionName == "uninstall") {
            action->add_option("--root", service.Root,
                               "write (remove) the service definition under this directory instead of / and run no "
                               "service manager command, only print them");
        }
        acceptExtras(action);
        action->fallthrough();  // the options of svc may follow the subcommand
        // name is a pointer to a string literal, copied into the callback, so it stays valid after
        // the array ends.
        action->callback([&service, name] { service.Subcommand = name; });
    }

    for (auto* command : {configureCmd, runCmd, removeCmd, workerCmd}) acceptExtras(command);

    try {
        // CLI11 signals help, version and errors with exceptions. app.exit prints the help or
        // version and returns its status.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        Printf("rootCmd: {}\n", e.what());
        return kUsageStatus;
    }

    // With require_subcommand(0, 1), the first parsed subcommand is the only one.
    auto* chosen = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
    if (chosen == nullptr) {
        fmt::print("{}", app.help());
        return 0;
    }
    // For svc, the extras were collected by the action, so the action is the one checked.
    // require_subcommand(1) guarantees there is one.
    auto* leaf = chosen == svcCmd ? svcCmd->get_subcommands().front() : chosen;
    if (auto error = strayArgumentsError(leaf)) {
        Printf("rootCmd: {}\n", *error);
        return kUsageStatus;
    }
    if (chosen == configureCmd) return RunConfigure(configure);
    if (chosen == runCmd) {
        // count() is nonzero only when --jitconfig appeared on the command line, not when the text
        // came from the environment, so the variable never triggers the warning.
        runJIT.TextOnCommandLine = runJITText->count() > 0;
        // A file or standard input is read once, here, before the runner starts.
        if (!readJITConfig(runJIT, run.JITConfig)) return 1;
        return run.Run();
    }
    if (chosen == removeCmd) {
        removeJIT.TextOnCommandLine = removeJITText->count() > 0;
        if (!readJITConfig(removeJIT, remove.JITConfig)) return 1;
        return RunRemove(remove);
    }
    if (chosen == workerCmd) return RunWorker(STDIN_FILENO);
    // Any other choice is an svc action.
    return service.Run();
}

}  // namespace skerrow::cli
