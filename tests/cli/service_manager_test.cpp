// The service definitions the two managers write, checked by the tools that
// read them: systemd-analyze for the unit, sh for the rc.d script (with a
// stand-in for rc.subr that shows the command it would start).
#include "cli/service_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/host_programs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace skerrow::cli {
namespace {

using skerrow::testing::FindHostProgram;
using skerrow::testing::ProcessOptions;
using skerrow::testing::RunProcess;
using skerrow::testing::TempDir;

// Builds a definition through MakeServiceDefinition with the env file fixed to ".env"; empty user
// and instance mean none. A failure is recorded by EXPECT_TRUE, and a default ServiceDefinition is
// returned so the calling test keeps running and fails on its own checks.
ServiceDefinition definitionIn(const std::string& directory, const std::string& user = "",
                               const std::string& instance = "", const std::string& executable = "/bin/sh") {
    auto definition = MakeServiceDefinition(executable, directory, ".env", instance, user);
    EXPECT_TRUE(definition) << definition.error().Message();
    return definition.value_or(ServiceDefinition{});
}

// The line of text that starts with prefix, without it; empty when none does.
std::string lineAfter(const std::string& text, const std::string& prefix) {
    // The prefix must follow a newline, so a match on the first line of text is never found. For
    // "a\nUser=ci\nX" and "User=", the match is at 1 and start becomes 1 + 5 + 1 = 7, which yields
    // "ci".
    auto start = text.find("\n" + prefix);
    if (start == std::string::npos) return {};
    start += prefix.size() + 1;
    // On the last line with no trailing newline, find gives npos, and the huge length makes substr
    // run to the end.
    return text.substr(start, text.find('\n', start) - start);
}

TEST(ServiceDefinitionTest, RecordsTheDirectoryTheEnvironmentFileAndTheInstance) {
    auto plain = definitionIn("/srv/runner");
    EXPECT_EQ(plain.Name, "skerrow");
    EXPECT_EQ(plain.DisplayName, "Skerrow");
    EXPECT_EQ(plain.Description, "Cross platform GitHub Actions Runner.");
    EXPECT_EQ(plain.Arguments,
              (std::vector<std::string>{"svc", "run", "--working-directory", "/srv/runner", "--env-file", ".env"}));
    auto named = definitionIn("/srv/ci", "", "ci_2");
    EXPECT_EQ(named.Arguments, (std::vector<std::string>{"svc", "run", "--working-directory", "/srv/ci", "--env-file",
                                                         ".env", "--instance", "ci_2"}));
}

// Each case puts text in one field that could add a line or an option to the written definition: a
// hyphen or path in the instance, a newline in the user or directory, or a user starting with '-'.
// Each must fail with a message containing want.
TEST(ServiceDefinitionTest, RefusesNamesThatWouldChangeTheDefinition) {
    const struct {
        const char* directory;
        const char* user;
        const char* instance;
        const char* want;
    } cases[] = {
        {"/srv", "", "ci-2", "invalid service instance name \"ci-2\""},
        {"/srv", "", "../x", "invalid service instance name"},
        {"/srv", "ci\nExecStartPre=/bin/evil", "", "invalid user name"},
        {"/srv", "-r", "", "invalid user name \"-r\""},
        {"/srv\nExecStartPre=/bin/evil", "", "", "holds a control character"},
    };
    for (const auto& c : cases) {
        auto definition = MakeServiceDefinition("/bin/sh", c.directory, ".env", c.instance, c.user);
        // ASSERT stops at the first case that is wrongly accepted, before error() is read on a
        // value.
        ASSERT_FALSE(definition) << c.directory << c.user << c.instance;
        EXPECT_NE(definition.error().Message().find(c.want), std::string::npos) << definition.error().Message();
    }
}

TEST(SystemdManagerTest, UnitQuotesWhatSystemdWouldReadOtherwise) {
    auto manager = NewSystemdManager();
    auto unit = manager->Render(definitionIn("/srv/my runs/100%/$HOME \"q\"", "ci"));
    ASSERT_TRUE(unit) << unit.error().Message();
    // In ExecStart, '%' is doubled for systemd specifiers and '$' is doubled against variable
    // expansion. Inner quotes get backslashes, and the whole argument is wrapped in quotes because
    // it holds spaces. WorkingDirectory at 76 doubles only '%', leaving $HOME and the quotes as
    // they are.
    EXPECT_EQ(lineAfter(*unit, "ExecStart="),
              "/bin/sh svc run --working-directory \"/srv/my runs/100%%/$$HOME \\\"q\\\"\" --env-file .env");
    EXPECT_EQ(lineAfter(*unit, "WorkingDirectory="), "/srv/my runs/100%%/$HOME \"q\"");
    EXPECT_EQ(lineAfter(*unit, "User="), "ci");
    EXPECT_EQ(lineAfter(*unit, "KillSignal="), "SIGINT");
    EXPECT_EQ(lineAfter(*unit, "KillMode="), "mixed");
    EXPECT_EQ(lineAfter(*unit, "Restart="), "on-failure");
    EXPECT_EQ(lineAfter(*unit, "Description="), "Cross platform GitHub Actions Runner.");

    auto asRoot = manager->Render(definitionIn("/srv/runner"));
    ASSERT_TRUE(asRoot);
    // With no user, no User= line is written at all, so the unit runs under systemd's default for
    // system units.
    EXPECT_EQ(asRoot->find("\nUser="), std::string::npos);
    // An instance adds "-ci" to the service name.
    EXPECT_EQ(manager->ServiceName(definitionIn("/srv", "", "ci")), "skerrow-ci.service");
    EXPECT_EQ(manager->DefinitionPath(definitionIn("/srv")), "/etc/systemd/system/skerrow.service");
    // A relative working directory is refused at render time.
    EXPECT_FALSE(manager->Render(definitionIn("relative/dir")));
}

// systemd's own reader accepts the unit, odd directory names included. Where
// systemd-analyze is missing or cannot verify anything here, the test says so
// and skips; the structural checks above still ran.
TEST(SystemdManagerTest, SystemdAnalyzeVerifiesTheUnit) {
    auto analyze = FindHostProgram("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed (scripts/install-deps installs systemd)";
    TempDir dir;
    // The space, '%' and '$' in the directory exercise the same escaping that the unit test above
    // checks by text.
    const auto workDir = dir.Path() / "runner 100% $x";
    std::filesystem::create_directories(workDir);
    auto unit = NewSystemdManager()->Render(definitionIn(workDir.string()));
    ASSERT_TRUE(unit);
    dir.Write("skerrow.service", *unit);

    ProcessOptions options;
    options.args = {"verify", dir.File("skerrow.service")};
    auto verified = RunProcess(*analyze, options);
    // A failed verify counts only if systemd-analyze can verify a minimal unit in this
    // environment. If the probe fails too, the test skips instead of failing.
    if (verified.status != 0) {
        dir.Write("probe.service", "[Service]\nExecStart=/bin/sh -c true\n");
        options.args = {"verify", dir.File("probe.service")};
        auto probe = RunProcess(*analyze, options);
        if (probe.status != 0) GTEST_SKIP() << "systemd-analyze verify does not work here: " << probe.output;
    }
    EXPECT_EQ(verified.status, 0) << verified.output << "\n" << *unit;
}

TEST(RcdManagerTest, ScriptParsesAndStartsTheRunnerUnderDaemon) {
    auto manager = NewRcdManager();
    const auto definition = definitionIn("/home/ci/runner", "ci", "", "/usr/local/bin/skerrow");
    auto script = manager->Render(definition);
    ASSERT_TRUE(script) << script.error().Message();
    EXPECT_EQ(manager->DefinitionPath(definition), "/usr/local/etc/rc.d/skerrow");
    // 0555 makes the rc.d script readable and executable by all and writable by none.
    EXPECT_EQ(manager->DefinitionMode(), 0555u);
    for (const char* line :
         {"#!/bin/sh\n", "\n# PROVIDE: skerrow\n", "\n. /etc/rc.subr\n", "\nname=\"skerrow\"\n",
          "\nrcvar=\"skerrow_enable\"\n", "\nload_rc_config \"$name\"\n", "\nrun_rc_command \"$1\"\n"}) {
        // Each expected line is searched with its surrounding newlines, so it must stand as a
        // whole line.
        EXPECT_NE(script->find(line), std::string::npos) << line << "\n" << *script;
    }

    TempDir dir;
    dir.Write("skerrow", *script);
    ProcessOptions options;
    options.args = {"-n", dir.File("skerrow")};
    // sh -n parses the script without running any of it.
    auto parsed = RunProcess("/bin/sh", options);
    EXPECT_EQ(parsed.status, 0) << parsed.output;

    // The script run with a stand-in for rc.subr: what it would start, with
    // the defaults and with rc.conf's settings.
    dir.Write("rc.subr",
              "load_rc_config() { [ -z \"$RC_CONF\" ] || . \"$RC_CONF\"; }\n"
              "run_rc_command() { eval echo \"user=\\${${name}_user} $command $command_args\"; }\n");
    auto local = *script;
    // The 14 characters are ". /etc/rc.subr" (2 + 12). The copy sources the test's rc.subr from
    // the temp dir instead, which prints the user and the command that would be started.
    local.replace(local.find(". /etc/rc.subr"), 14, ". " + dir.File("rc.subr"));
    dir.Write("skerrow.local", local);
    options.args = {dir.File("skerrow.local"), "start"};
    auto defaults = RunProcess("/bin/sh", options);
    // With no rc.conf, the user comes from the definition and the directory and env file are the
    // rendered defaults. The runner is started through daemon with restart and a pid file.
    EXPECT_EQ(defaults.output,
              "user=ci /usr/sbin/daemon -r -R 5 -P /var/run/skerrow/daemon.pid -t skerrow -- /usr/local/bin/skerrow "
              "svc run --working-directory /home/ci/runner --env-file .env\n");
    dir.Write("rc.conf", "skerrow_user=build\nskerrow_dir=/var/db/runner\nskerrow_env_file=/etc/runner.env\n");
    // load_rc_config sources the file named by RC_CONF. The output shows that the user, directory
    // and env file are read from rc.conf variables at run time.
    options.env["RC_CONF"] = dir.File("rc.conf");
    auto configured = RunProcess("/bin/sh", options);
    EXPECT_EQ(configured.output,
              "user=build /usr/sbin/daemon -r -R 5 -P /var/run/skerrow/daemon.pid -t skerrow -- "
              "/usr/local/bin/skerrow svc run --working-directory /var/db/runner --env-file /etc/runner.env\n");
}

TEST(RcdManagerTest, InstancesAndValuesTheScriptCannotHold) {
    auto manager = NewRcdManager();
    auto named = manager->Render(definitionIn("/srv/ci", "", "ci", "/usr/local/bin/skerrow"));
    ASSERT_TRUE(named);
    // With an instance, every rc variable takes the prefix "skerrow_ci_". When the definition has
    // no user, the user variable defaults to root.
    EXPECT_NE(named->find("\nrcvar=\"skerrow_ci_enable\"\n"), std::string::npos);
    EXPECT_NE(named->find("--env-file ${skerrow_ci_env_file} --instance ci\""), std::string::npos) << *named;
    EXPECT_NE(named->find(": \"${skerrow_ci_user:=root}\""), std::string::npos) << *named;

    // A space, a command substitution, a single quote or a relative path must make Render fail.
    for (const char* directory : {"/srv/my runner", "/srv/$(reboot)", "/srv/it's", "relative"}) {
        EXPECT_FALSE(manager->Render(definitionIn(directory, "", "", "/usr/local/bin/skerrow"))) << directory;
    }
}

}  // namespace
}  // namespace skerrow::cli
