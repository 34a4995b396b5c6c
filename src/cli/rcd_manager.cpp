// The runner's service as a FreeBSD rc.d script in /usr/local/etc/rc.d, with
// daemon(8) supervising svc run.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>

#include "cli/service_manager.h"
#include "common/fs.h"
#include "common/strings.h"

namespace skerrow::cli {

namespace {

// rc.subr hands the command line through eval and su(1) to sh: a value in
// it must need no quoting at all.
bool needsNoQuoting(std::string_view value) {
    // Empty values fail too, so every checked value is one non-empty shell word. Example:
    // "/home/runner" passes, while "/home/my runner" fails on the space.
    return !value.empty() && std::ranges::all_of(value, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("/._+,:@%=-").find(c) != std::string_view::npos;
    });
}

// Implements the service manager for rc.d. It names the script, renders its text, and gives the
// sysrc and service commands run around install, uninstall, start, stop and status.
class RcdManager : public ServiceManager {
public:
    std::string_view Kind() const override { return "rcd"; }

    // rc.conf variables are named after the script: a shell name.
    std::string ServiceName(const ServiceDefinition& definition) const override {
        // Example: Name "skerrow" with Instance "ci" gives "skerrow_ci". Without an instance the
        // name stays "skerrow".
        if (definition.Instance.empty()) return definition.Name;
        return definition.Name + "_" + definition.Instance;
    }

    std::string DefinitionPath(const ServiceDefinition& definition) const override {
        return "/usr/local/etc/rc.d/" + ServiceName(definition);
    }

    // The script is readable and executable by everyone and writable by no one.
    mode_t DefinitionMode() const override { return 0555; }

    common::Result<std::string> Render(const ServiceDefinition& definition) const override {
        // An empty user falls back to root, both for the check below and as the script's default
        // user.
        const std::string user = definition.User.empty() ? "root" : definition.User;
        // Each of these values is written unquoted into the script's defaults and command line, so
        // each must pass needsNoQuoting. The display name, description and instance are not
        // checked here.
        for (const auto* value : {&definition.Executable, &definition.WorkingDirectory, &definition.EnvFile, &user}) {
            if (!needsNoQuoting(*value)) {
                return common::Fail(common::Errorf(
                    "an rc.d script cannot hold \"{}\": use only letters, digits and /._+,:@%=-", *value));
            }
        }
        // The working directory is the default of {name}_dir, the directory svc run is handed, so
        // it must be absolute.
        if (!definition.WorkingDirectory.starts_with('/'))
            return common::Fail(common::Errorf("the working directory \"{}\" is not absolute",
                                               definition.WorkingDirectory));
        const auto name = ServiceName(definition);
        std::string instance;
        // Only a named instance adds --instance, so svc run inside the service is told the same
        // instance this script is named after.
        if (!definition.Instance.empty()) instance = " --instance " + definition.Instance;
        // Doubled braces are fmt escapes that emit literal braces for the shell's ${...}
        // expansions; single braces are the named arguments below. Settings in rc.conf override
        // each default through the ': ${var:=default}' lines after load_rc_config. In the daemon
        // command, -r restarts the runner after a crash, -R 5 sets the restart delay in seconds,
        // and -P writes daemon's own pid to the file StopFromService reads. The prestart hook
        // creates that pid directory, owned by the runner's user.
        return fmt::format(
            "#!/bin/sh\n"
            "#\n"
            "# PROVIDE: {name}\n"
            "# REQUIRE: LOGIN NETWORKING\n"
            "# KEYWORD: shutdown\n"
            "#\n"
            "# {display}: {description}\n"
            "# Written by \"skerrow svc install\". Settings in /etc/rc.conf (sysrc):\n"
            "#\n"
            "# {name}_enable (bool):   YES to start the runner at boot. Default: NO\n"
            "# {name}_user (string):   The account the runner runs as. Default: {user}\n"
            "# {name}_dir (string):    The runner's working directory (its settings\n"
            "#                          and log files). Default: {directory}\n"
            "# {name}_env_file (string): Its environment file, relative to {name}_dir.\n"
            "#                          Default: {env_file}\n"
            "\n"
            ". /etc/rc.subr\n"
            "\n"
            "name=\"{name}\"\n"
            "rcvar=\"{name}_enable\"\n"
            "desc=\"{description}\"\n"
            "\n"
            "load_rc_config \"$name\"\n"
            "\n"
            ": \"${{{name}_enable:=NO}}\"\n"
            ": \"${{{name}_user:={user}}}\"\n"
            ": \"${{{name}_dir:={directory}}}\"\n"
            ": \"${{{name}_env_file:={env_file}}}\"\n"
            "\n"
            "# daemon(8) runs as {name}_user, restarts the runner after a crash and\n"
            "# passes SIGTERM on to it: a graceful stop, which waits for a running\n"
            "# job to finish and be reported.\n"
            "pidfile=\"/var/run/${{name}}/daemon.pid\"\n"
            "procname=\"daemon\"\n"
            "command=\"/usr/sbin/daemon\"\n"
            "command_args=\"-r -R 5 -P ${{pidfile}} -t ${{name}} -- {executable} svc run"
            " --working-directory ${{{name}_dir}} --env-file ${{{name}_env_file}}{instance}\"\n"
            "start_precmd=\"{name}_prestart\"\n"
            "\n"
            "{name}_prestart()\n"
            "{{\n"
            "\tinstall -d -m 0755 -o \"${{{name}_user}}\" \"/var/run/${{name}}\"\n"
            "}}\n"
            "\n"
            "run_rc_command \"$1\"\n",
            fmt::arg("name", name), fmt::arg("display", definition.DisplayName),
            fmt::arg("description", definition.Description), fmt::arg("user", user),
            fmt::arg("directory", definition.WorkingDirectory), fmt::arg("env_file", definition.EnvFile),
            fmt::arg("executable", definition.Executable), fmt::arg("instance", instance));
    }

    // After install, sysrc sets {name}_enable=YES in rc.conf so the service starts at boot.
    std::vector<ManagerCommand> AfterInstall(const ServiceDefinition& definition) const override {
        return {{{"sysrc", ServiceName(definition) + "_enable=YES"}}};
    }
    std::vector<ManagerCommand> BeforeUninstall(const ServiceDefinition& definition) const override {
        // onestop stops the service whether or not it is enabled; then sysrc -x deletes the enable
        // variable from rc.conf.
        return {{{"service", ServiceName(definition), "onestop"}, true},
                {{"sysrc", "-x", ServiceName(definition) + "_enable"}, true}};
    }
    std::vector<ManagerCommand> AfterUninstall(const ServiceDefinition&) const override { return {}; }
    ManagerCommand Start(const ServiceDefinition& definition) const override {
        return {{"service", ServiceName(definition), "start"}};
    }
    ManagerCommand Stop(const ServiceDefinition& definition) const override {
        return {{"service", ServiceName(definition), "stop"}};
    }
    // onestatus reports on the service even when {name}_enable is not set, so status also works
    // for a disabled service.
    ManagerCommand IsRunning(const ServiceDefinition& definition) const override {
        return {{"service", ServiceName(definition), "onestatus"}};
    }

    // daemon(8) restarts whatever ends, unless it was told to stop: the
    // runner tells its supervisor (the process of the script's pid file, this
    // process's parent), which then passes the stop on to the runner and
    // exits with it. A runner started some other way just ends.
    common::Result<bool> StopFromService(const ServiceDefinition& definition) const override {
        // This is the same path the rendered script passes to daemon -P.
        auto text = common::ReadFile("/var/run/" + ServiceName(definition) + "/daemon.pid");
        // With no readable pid file, no daemon supervises this runner, so false lets the runner
        // just end.
        if (!text) return false;
        auto digits = common::TrimSpace(*text);
        pid_t supervisor = 0;
        auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), supervisor);
        // Only a pid that parses completely as a number and equals this process's parent is
        // signalled; a stale file or a daemon supervising another process gives false. Example:
        // the file text " 412\n" trims to "412" and is accepted only when getppid() returns 412.
        if (failure != std::errc() || end != digits.data() + digits.size() || supervisor != ::getppid()) return false;
        // As the script's comment says, SIGTERM stops daemon's restarts and is passed on to the
        // runner.
        if (::kill(supervisor, SIGTERM) != 0)
            return common::Fail(common::PathError("kill", std::to_string(supervisor), errno));
        return true;
    }
};

}  // namespace

// Factory for the rc.d manager, which keeps no state of its own.
std::unique_ptr<ServiceManager> NewRcdManager() { return std::make_unique<RcdManager>(); }

}  // namespace skerrow::cli
