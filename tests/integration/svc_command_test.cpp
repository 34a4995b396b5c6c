// skerrow svc for real: the service definition written and removed under a
// root directory, the manager's commands run through recording stand-ins,
// and svc run as the service manager would start it, against the local
// Actions service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "integration/end_to_end_job.h"
#include "support/eventually.h"

namespace skerrow {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;
using testing::TempDir;

// Substring test used by every check on output and file text.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Masks st_mode with 07777 to keep permission, setuid, setgid and sticky bits and drop the file
// type, e.g. a regular file with mode 0100644 gives 0644; a failed stat is reported and the zeroed
// struct gives 0.
unsigned permissions(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// runner_ is the runner's directory, holding bin/ with the recording scripts and the commands file
// they append to; root_ is the root directory that install and uninstall write service definitions
// under.
class SvcCommandTest : public ::testing::Test {
protected:
    SvcCommandTest() {
        std::filesystem::create_directories(runner_.Path() / "bin");
        // Stand-ins for the managers' programs: each records its command line.
        for (const char* program : {"systemctl", "service", "sysrc"}) {
            const auto path = runner_.Path() / "bin" / program;
            runner_.Write(std::string("bin/") + program,
                          "#!/bin/sh\necho \"${0##*/} $*\" >> '" + runner_.File("commands") + "'\n");
            // owner_all gives mode 0700, which makes the scripts executable.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
    }

    // skerrow svc with these arguments in the runner's directory, with only
    // the stand-ins on the search path.
    ProcessResult Svc(std::vector<std::string> args) {
        ProcessOptions options;
        options.args = {"svc"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.workingDirectory = runner_.Path().string();
        // PATH holds only bin, so the binary can find no program but these scripts; deleting one
        // makes that manager program absent.
        options.env["PATH"] = runner_.File("bin");
        // SUDO_USER is unset so the result does not depend on whether the tests themselves run
        // under sudo.
        options.unsetEnv = {"SUDO_USER"};
        return RunProcess(SKERROW_BINARY, options);
    }
    std::string Commands() { return runner_.Read("commands"); }

    TempDir runner_;
    TempDir root_;
};

// Each case installs under root_, checks the printed "would run:" lines, the definition's mode and
// text, then that a second install fails, uninstall removes the file and a second uninstall fails.
TEST_F(SvcCommandTest, InstallAndUninstallUnderARootOnlyPrintTheCommands) {
    const struct {
        const char* manager;
        std::vector<std::string> extra;
        std::string file;
        unsigned mode;
        std::string startsWith;
        std::vector<std::string> installCommands;
        std::vector<std::string> uninstallCommands;
    } cases[] = {
        {"systemd",
         {},
         "etc/systemd/system/skerrow.service",
         0644,
         "# Skerrow",
         {"systemctl daemon-reload", "systemctl enable skerrow.service"},
         {"systemctl disable --now skerrow.service", "systemctl daemon-reload"}},
        {"systemd",
         {"--instance", "ci"},
         "etc/systemd/system/skerrow-ci.service",
         0644,
         "# Skerrow",
         {"systemctl enable skerrow-ci.service"},
         {"systemctl disable --now skerrow-ci.service"}},
        {"rcd",
         {},
         "usr/local/etc/rc.d/skerrow",
         0555,
         "#!/bin/sh",
         {"sysrc skerrow_enable=YES"},
         {"service skerrow onestop", "sysrc -x skerrow_enable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The same argument vector serves install and, after install[0] is changed, uninstall, so
        // both use identical manager, root and instance options.
        std::vector<std::string> install{"install", "--manager", c.manager, "--root", root_.Path().string()};
        install.insert(install.end(), c.extra.begin(), c.extra.end());
        auto installed = Svc(install);
        EXPECT_EQ(installed.status, 0) << installed.output;
        for (const auto& command : c.installCommands) {
            EXPECT_TRUE(contains(installed.output, "would run: " + command + "\n")) << installed.output;
        }
        EXPECT_TRUE(contains(installed.output, "Success\n")) << installed.output;
        // The output must name the absolute path of the runner's .env file.
        EXPECT_TRUE(contains(installed.output, runner_.File(".env"))) << installed.output;

        const auto file = root_.Path() / c.file;
        ASSERT_TRUE(std::filesystem::exists(file));
        // A systemd unit is expected as 0644 and an rc.d script as 0555.
        EXPECT_EQ(permissions(file), c.mode);
        const auto text = root_.Read(c.file);
        EXPECT_TRUE(text.starts_with(c.startsWith)) << text;
        // Installed from the runner's directory: that directory and the
        // relative environment file are the service's arguments.
        if (std::string(c.manager) == "rcd") {
            EXPECT_TRUE(contains(text, ": \"${skerrow_dir:=" + runner_.Path().string() + "}\"\n")) << text;
            EXPECT_TRUE(contains(text, ": \"${skerrow_env_file:=.env}\"\n")) << text;
        } else {
            EXPECT_TRUE(contains(text, "svc run --working-directory " + runner_.Path().string() + " --env-file .env"))
                << text;
        }
        // Only the instance case has extra arguments, and its definition must pass --instance ci
        // on.
        if (!c.extra.empty()) {
            EXPECT_TRUE(contains(text, "--instance ci")) << text;
        }

        // The definition file now exists, so the repeated install must fail with status 1.
        auto again = Svc(install);
        EXPECT_EQ(again.status, 1);
        EXPECT_TRUE(contains(again.output, "Error: service skerrow")) << again.output;
        EXPECT_TRUE(contains(again.output, "is already installed")) << again.output;

        install[0] = "uninstall";
        auto removed = Svc(install);
        EXPECT_EQ(removed.status, 0) << removed.output;
        for (const auto& command : c.uninstallCommands) {
            EXPECT_TRUE(contains(removed.output, "would run: " + command + "\n")) << removed.output;
        }
        EXPECT_FALSE(std::filesystem::exists(file));
        // After the file is gone, uninstall must report that the service is not installed.
        auto missing = Svc(install);
        EXPECT_EQ(missing.status, 1);
        EXPECT_TRUE(contains(missing.output, "is not installed")) << missing.output;
    }
    // Under a root directory no command of a manager ran.
    EXPECT_EQ(Commands(), "");
}

// The commands file is emptied before each case, so the exact comparison proves one command ran;
// instance ci becomes skerrow-ci.service for systemd and skerrow_ci for rcd.
TEST_F(SvcCommandTest, StartAndStopRunTheManagersCommands) {
    const struct {
        std::vector<std::string> args;
        const char* command;
    } cases[] = {
        {{"start", "--manager", "systemd"}, "systemctl start skerrow.service\n"},
        {{"stop", "--manager", "systemd", "--instance", "ci"}, "systemctl stop skerrow-ci.service\n"},
        {{"start", "--manager", "rcd"}, "service skerrow start\n"},
        {{"stop", "--manager", "rcd", "--instance", "ci"}, "service skerrow_ci stop\n"},
    };
    for (const auto& c : cases) {
        runner_.Write("commands", "");
        auto result = Svc(c.args);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(Commands(), c.command);
    }

    // With systemctl deleted from the only PATH directory, start must fail with the message asking
    // whether systemd is the manager.
    std::filesystem::remove(runner_.Path() / "bin/systemctl");
    auto absent = Svc({"start", "--manager", "systemd"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(contains(absent.output, "Error: systemctl not found: is systemd the service manager of this machine?"))
        << absent.output;

    // The service script now writes to standard error and exits 1; that text must reach the output
    // and the error must name the command and its exit status.
    runner_.Write("bin/service", "#!/bin/sh\necho 'service: permission denied' >&2\nexit 1\n");
    auto failed = Svc({"stop", "--manager", "rcd"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(contains(failed.output, "service: permission denied")) << failed.output;
    EXPECT_TRUE(contains(failed.output, "Error: service skerrow stop: exit status 1")) << failed.output;
}

// The status output must show the definition's path and the last ten lines of the error log; the
// test expects exit status 3.
TEST_F(SvcCommandTest, StatusShowsTheLatestErrors) {
    std::string log;
    // Writes the twelve lines "error 1" to "error 12".
    for (int i = 1; i <= 12; ++i) log += "error " + std::to_string(i) + "\n";
    runner_.Write("skerrow-log-error.txt", log);
    auto result = Svc({"status", "--manager", "systemd"});
    EXPECT_EQ(result.status, 3) << result.output;
    EXPECT_TRUE(contains(result.output, "Definition: /etc/systemd/system/skerrow.service")) << result.output;
    // Of twelve lines the last ten are 3 to 12, so "error 3" and "error 12" appear and "error 2"
    // must not.
    EXPECT_TRUE(contains(result.output, "  error 3\n  error 4\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "  error 12\n")) << result.output;
    // The two leading spaces and the trailing newline make this match only the line "error 2", not
    // "error 12" or "error 20".
    EXPECT_FALSE(contains(result.output, "  error 2\n")) << result.output;
}

// svc run started the way the service manager starts it: its output in the
// log files of the working directory, its options from the environment file.
class SvcRunTest : public testing::JobEndToEndTest {
protected:
    // Starts svc run in dir_ and waits until the log file shows the runner listening as r1,
    // printing both logs if that never happens.
    std::unique_ptr<testing::Process> StartService() {
        auto service = std::make_unique<testing::Process>(SKERROW_BINARY, Options({"svc", "run", "--working-directory",
                                                                                   dir_.Path().string()}));
        EXPECT_TRUE(testing::eventually([&] { return contains(Log(), "Listening for Jobs: r1"); }))
            << Log() << ErrorLog();
        return service;
    }
    std::string Log() { return dir_.Read("skerrow-log.txt"); }
    std::string ErrorLog() { return dir_.Read("skerrow-log-error.txt"); }

    // A fixture job without JobOutputs whose only step, named work, runs script.
    static boost::json::object Job(const std::string& script) {
        auto message = testing::FixtureMessage();
        message.erase("JobOutputs");
        message["Steps"] = boost::json::array{
            testing::ScriptStep("c0000000-0000-4000-8000-000000000001", "work", script)};
        return message;
    }
};

// The .env file has a comment, an exported line and a quoted value with two inner spaces;
// ONCE=true must make the service run one job and then end by itself with status 0.
TEST_F(SvcRunTest, OnceInTheEnvironmentFileRunsOneJobAndStops) {
    dir_.Write(".env",
               "# the service's options\nexport ACTIONS_RUNNER_INPUT_ONCE=true\nSERVICE_GREETING=\"hello  there\"\n");
    auto service = StartService();
    // The script echoes the file's greeting and ACTIONS_RUNNER_INPUT_ONCE, printing unset when the
    // job does not see it.
    auto queued = Queue(Job("echo \"greeting=$SERVICE_GREETING input=${ACTIONS_RUNNER_INPUT_ONCE:-unset}\""));
    // WaitFor returns an empty value if the process has not ended within kJobLimit, hence the
    // ASSERT before reading the status.
    auto ended = service->WaitFor(kJobLimit);
    ASSERT_TRUE(ended) << Log();
    EXPECT_EQ(ended->status, 0) << Log() << ErrorLog();

    const testing::StoredJob job(service_.Job(queued.PlanID));
    EXPECT_EQ(job.Json().at("result"), "Succeeded");
    // The job sees the file's variables, but not the runner's options.
    EXPECT_TRUE(contains(job.AllLogs(), "greeting=hello  there input=unset")) << job.AllLogs();
    EXPECT_TRUE(contains(Log(), "Finished Job 'end to end'")) << Log();
    EXPECT_EQ(ErrorLog(), "");
    // Both log files the service created must have mode 0640.
    EXPECT_EQ(permissions(dir_.Path() / "skerrow-log.txt"), 0640u);
    EXPECT_EQ(permissions(dir_.Path() / "skerrow-log-error.txt"), 0640u);
}

// Without .env the error log reports the missing file while the service keeps running; SIGTERM
// must then end it with status 0 within 10 seconds.
TEST_F(SvcRunTest, SigtermWhileIdleEndsPromptlyWithoutAnEnvironmentFile) {
    dir_.Write("skerrow-log.txt", "an earlier run\n");
    auto service = StartService();
    EXPECT_TRUE(contains(ErrorLog(), "Failed to load environment file .env: open .env: no such file or directory"))
        << ErrorLog();

    const auto stopped = std::chrono::steady_clock::now();
    service->Signal(SIGTERM);
    auto ended = service->WaitFor(std::chrono::seconds(30));
    ASSERT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
    EXPECT_EQ(ended->status, 0) << Log();
    // The earlier run's line must still open the log, so svc run appends to it rather than
    // truncating.
    EXPECT_TRUE(Log().starts_with("an earlier run\n")) << Log();
    EXPECT_TRUE(contains(Log(), "SIGTERM received, stop accepting new jobs")) << Log();
    // The local service must report zero sessions, so the runner removed its session before
    // ending.
    EXPECT_EQ(boost::json::parse(service_.Sessions()).at("count"), 0) << service_.Sessions();
}

// The job touches started and then sleeps 3 seconds, so SIGTERM arrives while the job runs; the
// service must still end with status 0 only after the job is reported finished and succeeded.
TEST_F(SvcRunTest, SigtermDuringAJobWaitsUntilItsCompletionIsReported) {
    const auto started = dir_.File("started");
    auto service = StartService();
    auto queued = Queue(Job("touch '" + started + "'\nsleep 3\necho slept"));
    // Waits up to 60 seconds for the job's first line to run.
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(started); }, std::chrono::seconds(60)));

    service->Signal(SIGTERM);
    auto ended = service->WaitFor(kJobLimit);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << Log() << ErrorLog();
    // Reported before the service ended, not cancelled.
    const testing::StoredJob job(service_.Job(queued.PlanID));
    EXPECT_EQ(job.Json().at("finished"), true);
    EXPECT_EQ(job.Json().at("result"), "Succeeded");
    EXPECT_TRUE(contains(job.AllLogs(), "slept")) << job.AllLogs();
    EXPECT_TRUE(contains(Log(), "Finished Job 'end to end'")) << Log();
}

}  // namespace
}  // namespace skerrow
