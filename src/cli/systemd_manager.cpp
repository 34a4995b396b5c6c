// The runner's service as a systemd unit in /etc/systemd/system.
#include <fmt/format.h>

#include <string>

#include "cli/service_manager.h"

namespace skerrow::cli {

namespace {

// A unit file value with systemd's specifiers ("%n") kept literal.
std::string escapeSpecifiers(std::string_view text) {
    // Each '%' is written twice, since systemd reads "%%" as one literal percent sign; "50% load"
    // becomes "50%% load".
    std::string escaped;
    for (char c : text) {
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped;
}

// One word of ExecStart=: quoted when it holds a blank, a quote, a backslash
// or a ";" (or is empty), with "$" and "%" kept literal.
std::string execWord(std::string_view word) {
    // "/opt/run" is written bare, while "/opt/my runner" has a blank and is quoted. An empty word
    // becomes "" so it still counts as one argument.
    const bool quote = word.empty() || word.find_first_of(" \t\"'\\;") != std::string_view::npos;
    std::string escaped = quote ? "\"" : "";
    for (char c : word) {
        // Inside quotes, a quote or a backslash gets a backslash before it: the word say "hi"
        // becomes "say \"hi\"".
        if (quote && (c == '"' || c == '\\')) escaped += '\\';
        // '$' and '%' are doubled whether the word is quoted or not, so "$HOME" reaches the runner
        // as written instead of being expanded by systemd.
        if (c == '$' || c == '%') escaped += c;
        escaped += c;
    }
    if (quote) escaped += '"';
    return escaped;
}

// Answers each ServiceManager question for systemd: the unit's name and path, its text, and the
// systemctl commands that install, remove, start, stop and check it.
class SystemdManager : public ServiceManager {
public:
    std::string_view Kind() const override { return "systemd"; }

    // Name "skerrow" with Instance "a" gives "skerrow-a.service"; an empty Instance gives
    // "skerrow.service". Every other method that names the unit builds on this.
    std::string ServiceName(const ServiceDefinition& definition) const override {
        if (definition.Instance.empty()) return definition.Name + ".service";
        return definition.Name + "-" + definition.Instance + ".service";
    }

    std::string DefinitionPath(const ServiceDefinition& definition) const override {
        return "/etc/systemd/system/" + ServiceName(definition);
    }

    // The unit file is readable by all and writable only by its owner.
    mode_t DefinitionMode() const override { return 0644; }

    // A working directory that does not start with '/', such as "runner/work", fails before any
    // text is produced. The other values are escaped as they go into the text.
    common::Result<std::string> Render(const ServiceDefinition& definition) const override {
        if (!definition.WorkingDirectory.starts_with('/'))
            return common::Fail(common::Errorf("the working directory \"{}\" is not absolute",
                                               definition.WorkingDirectory));
        // ExecStart= is the executable followed by each argument, each escaped on its own and
        // separated by single blanks.
        std::string exec = execWord(definition.Executable);
        for (const auto& argument : definition.Arguments) exec += " " + execWord(argument);
        std::string user;
        // With no user given, no User= line is written, so the service runs as the service
        // manager's default user.
        if (!definition.User.empty()) user = fmt::format("User={}\n", escapeSpecifiers(definition.User));
        return fmt::format(
            "# {display}: written by \"skerrow svc install\".\n"
            "[Unit]\n"
            "Description={description}\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart={exec}\n"
            "WorkingDirectory={directory}\n"
            "{user}"
            "# A stop is graceful: the runner takes no new job and ends once the\n"
            "# running job has finished and been reported. The signal goes to the\n"
            "# runner alone; the job's processes are left to it until the stop\n"
            "# times out, which allows for a job of the default 360 minutes.\n"
            "KillSignal=SIGINT\n"
            "KillMode=mixed\n"
            "TimeoutStopSec=370min\n"
            "# Restarted after a crash; status 0 (one job done in once mode) and 1\n"
            "# (a fatal error such as a runner removed at the service) end it.\n"
            "Restart=on-failure\n"
            "RestartSec=5s\n"
            "RestartPreventExitStatus=1\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n",
            fmt::arg("display", definition.DisplayName),
            fmt::arg("description", escapeSpecifiers(definition.Description)), fmt::arg("exec", exec),
            fmt::arg("directory", escapeSpecifiers(definition.WorkingDirectory)), fmt::arg("user", user));
    }

    // The reload comes first so that systemd has read the new unit file before it is asked to
    // enable it.
    std::vector<ManagerCommand> AfterInstall(const ServiceDefinition& definition) const override {
        return {{{"systemctl", "daemon-reload"}}, {{"systemctl", "enable", ServiceName(definition)}}};
    }
    std::vector<ManagerCommand> BeforeUninstall(const ServiceDefinition& definition) const override {
        // With --now the running service is stopped as well as disabled.
        return {{{"systemctl", "disable", "--now", ServiceName(definition)}, true}};
    }
    std::vector<ManagerCommand> AfterUninstall(const ServiceDefinition&) const override {
        // The reload after the unit file is gone makes systemd drop the unit.
        return {{{"systemctl", "daemon-reload"}}};
    }
    ManagerCommand Start(const ServiceDefinition& definition) const override {
        return {{"systemctl", "start", ServiceName(definition)}};
    }
    ManagerCommand Stop(const ServiceDefinition& definition) const override {
        return {{"systemctl", "stop", ServiceName(definition)}};
    }
    ManagerCommand IsRunning(const ServiceDefinition& definition) const override {
        // With --quiet the answer is only the exit status: zero when the unit is active.
        return {{"systemctl", "is-active", "--quiet", ServiceName(definition)}};
    }

    // The unit restarts only after a crash: the runner's own exit (status 0
    // or 1) leaves it stopped, with no call that would need privileges the
    // service's user lacks.
    common::Result<bool> StopFromService(const ServiceDefinition&) const override { return false; }
};

}  // namespace

// The only way to get this manager from outside the file; the class itself has internal linkage.
std::unique_ptr<ServiceManager> NewSystemdManager() { return std::make_unique<SystemdManager>(); }

}  // namespace skerrow::cli
