/*
 * Runs HostEnvironment::Exec against the host's sh, once with and once without terminal allocation
 * (the test parameter). It checks working-directory choice, program lookup through the step's
 * PATH, exit status, how partial-line output ends, cancellation, and swapping the log writer. The
 * last tests check path mapping and the runner context, then the job directory layout that
 * NewHostEnvironment creates and that Remove and RemoveStaleJobDirectories delete.
 */
#include "quern/host/host_environment.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "common/platform.h"
#include "quern/host/job_layout.h"
#include "support/host_programs.h"
#include "support/temp_dir.h"

namespace quern::host {
namespace {

namespace fs = std::filesystem;
using common::Context;
using common::Status;
using namespace std::chrono_literals;

// Bounds only a broken test; a passing one never waits this long.
constexpr auto kLong = 30s;

// Sets the allocate-terminal setting for one test and puts it back after.
class TerminalSetting {
public:
    // The current value is saved before it is changed, so the destructor restores whatever was in
    // place before this test.
    explicit TerminalSetting(bool allocate) : previous_(ContainerAllocateTerminal()) {
        SetContainerAllocateTerminal(allocate);
    }
    ~TerminalSetting() { SetContainerAllocateTerminal(previous_); }

private:
    bool previous_;
};

class HostEnvironmentTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Only sh's directory is kept, and it becomes the whole PATH for each Exec.
        auto sh = skerrow::testing::FindHostProgram("sh");
        if (!sh) GTEST_SKIP() << "host program sh is not installed (not in PATH)";
        shDir = fs::path(*sh).parent_path().string();
        fs::create_directories(dir.Path() / "work" / "sub");
        host = std::make_shared<HostEnvironment>();
        // The path is canonical so that the expected strings match the resolved directory that pwd
        // prints when the temporary directory sits behind a symlink.
        host->Path = fs::canonical(dir.Path() / "work").string();
        // Collects everything the step writes; an empty Status means the write succeeded.
        host->StdOut = [this](std::string_view bytes) {
            output.append(bytes);
            return Status{};
        };
    }

    Status exec(std::vector<std::string> command, const std::string& workdir = "",
                const Context& ctx = Context::Background()) {
        // The step gets only PATH, so sh is found but nothing else from the test's environment is
        // passed on.
        return host->Exec(std::move(command), EnvMap{{"PATH", shDir}}, "", workdir)(ctx);
    }

    // This member is declared first, so it is constructed before host and destroyed after it, and
    // the setting covers host's whole life.
    TerminalSetting terminal{GetParam()};
    skerrow::testing::TempDir dir;
    std::shared_ptr<HostEnvironment> host;
    std::string shDir;
    std::string output;
};

TEST_P(HostEnvironmentTest, RunsInTheGivenOrDefaultWorkingDirectory) {
    ASSERT_TRUE(exec({"sh", "-c", "pwd"}));
    // A relative workdir is resolved against host->Path, and an absolute one is used as it is.
    ASSERT_TRUE(exec({"sh", "-c", "pwd"}, "sub"));
    ASSERT_TRUE(exec({"sh", "-c", "pwd"}, host->Path + "/sub"));
    EXPECT_EQ(output, host->Path + "\n" + host->Path + "/sub\n" + host->Path + "/sub\n");
}

TEST_P(HostEnvironmentTest, FindsTheProgramOnlyOnTheStepsPath) {
    // A PATH naming a directory that does not exist makes lookup fail before anything starts, and
    // the same message is also written to StdOut with a line feed.
    auto status = host->Exec({"sh", "-c", "true"}, EnvMap{{"PATH", dir.File("empty")}}, "", "")(Context::Background());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "Cannot find: sh in PATH");
    EXPECT_EQ(output, "Cannot find: sh in PATH\n");
}

TEST_P(HostEnvironmentTest, ReportsExitStatusAndEndsOutputOnAWholeLine) {
    // Output that ends without a line feed gets one added, so "partial" becomes "partial\n" and
    // the next step's output starts on its own line.
    auto status = exec({"sh", "-c", "printf 'partial'; exit 4"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "exit status 4");
    EXPECT_EQ(output, "partial\n");
    EXPECT_TRUE(exec({"sh", "-c", "printf 'done\\n'"}));
    EXPECT_EQ(output, "partial\ndone\n");
}

TEST_P(HostEnvironmentTest, CancellationEndsTheStepPromptly) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    // The first output ("started") triggers cancel while "sleep 30" is still running. cancel is
    // captured by copy because the structured binding cannot be captured by the default reference
    // capture.
    host->StdOut = [&, cancel = cancel](std::string_view) {
        cancel();
        return Status{};
    };
    auto started = std::chrono::steady_clock::now();
    auto status = exec({"sh", "-c", "echo started; sleep 30"}, "", ctx);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "this step has been cancelled: signal: terminated");
    // kLong / 2 is 15 s, half the sleep, so passing shows that the process was ended and not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLong / 2);
}

TEST_P(HostEnvironmentTest, ReplaceLogWriterSwapsTheOutput) {
    std::string captured;
    // ReplaceLogWriter returns the previous output and error writers. Passing them back restores
    // them, so later output reaches output again.
    auto [previous, previousErr] = host->ReplaceLogWriter(
        [&](std::string_view bytes) {
            captured.append(bytes);
            return Status{};
        },
        nullptr);
    ASSERT_TRUE(exec({"sh", "-c", "echo captured"}));
    host->ReplaceLogWriter(previous, previousErr);
    ASSERT_TRUE(exec({"sh", "-c", "echo logged"}));
    EXPECT_EQ(captured, "captured\n");
    EXPECT_EQ(output, "logged\n");
}

// Names the two instances after the terminal setting so failures show which one ran.
INSTANTIATE_TEST_SUITE_P(Terminal, HostEnvironmentTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithTerminal" : "WithoutTerminal"; });

TEST(HostEnvironmentDescriptionTest, MapsPathsAndDescribesTheRunner) {
    auto host = std::make_shared<HostEnvironment>();
    host->Path = "/job/hostexecutor";
    host->Workdir = "/src/repo";
    host->TmpDir = "/job/tmp";
    host->ToolCache = "/cache/tool_cache";
    const struct {
        std::string path;
        std::string mapped;
    } cases[] = {
        {"/src/repo", "/job/hostexecutor"}, {"/src/repo/", "/job/hostexecutor"}, {"/src/./repo", "/job/hostexecutor"},
        {"/src/repo/a", "/src/repo/a"},     {"/elsewhere", "/elsewhere"},        {"relative", "/job/hostexecutor"},
    };
    for (const auto& c : cases) EXPECT_EQ(host->ToContainerPath(c.path), c.mapped) << c.path;

    auto runner = host->GetRunnerContext(Context::Background());
    // The expected os is "Linux" for "linux" and the platform name itself otherwise; the expected
    // arch is "X64" for "amd64" and "ARM64" for anything else.
    EXPECT_EQ(runner["os"], common::platform::kOS == "linux" ? "Linux" : std::string(common::platform::kOS));
    EXPECT_EQ(runner["arch"], common::platform::kArch == "amd64" ? "X64" : "ARM64");
    EXPECT_EQ(runner["temp"], "/job/tmp");
    EXPECT_EQ(runner["tool_cache"], "/cache/tool_cache");
    // The context holds exactly os, arch, temp and tool_cache.
    EXPECT_EQ(runner.size(), 4u);

    EXPECT_EQ(host->JoinPathVariable({"/a", "/b"}), "/a:/b");
    EXPECT_EQ(host->GetPathVariableName(), "PATH");
    EXPECT_FALSE(host->IsEnvironmentCaseInsensitive());
    EXPECT_EQ(host->GetHealth(Context::Background()), Health::Healthy);
}

TEST(HostEnvironmentFilesTest, CopyWritesFilesWithTheirModes) {
    skerrow::testing::TempDir dir;
    auto host = std::make_shared<HostEnvironment>();
    // Each entry is a path, a mode and the contents; missing parent directories such as "a/b" are
    // created.
    auto status = host->Copy(dir.File("dest"),
                             {{"a/b/script.sh", 0755, "#!/bin/sh\n"}, {"plain", 0600, "x"}})(Context::Background());
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(dir.Read("dest/a/b/script.sh"), "#!/bin/sh\n");
    // 0755 gives owner rwx, group r-x and others r-x; below, 0600 gives only owner read and write.
    EXPECT_EQ(fs::status(dir.Path() / "dest/a/b/script.sh").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    EXPECT_EQ(fs::status(dir.Path() / "dest/plain").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    dir.Write("blocker", "");
    // The destination is a regular file, so nothing can be created under it and Copy fails.
    EXPECT_FALSE(host->Copy(dir.File("blocker"), {{"x", 0644, ""}})(Context::Background()));
}

TEST(HostEnvironmentFilesTest, TheJobLayoutIsMadeAndRemoved) {
    skerrow::testing::TempDir dir;
    bool cleaned = false;
    // With an empty JobDir the job directory gets a random name of 16 lowercase hex characters
    // directly under CacheDir, and Path is its "hostexecutor" subdirectory.
    auto host = NewHostEnvironment(
        {.CacheDir = dir.Path().string(), .JobDir = "", .Workdir = "/src", .StdOut = {}, .AutoRemove = false});
    ASSERT_TRUE(host) << host.error().Message();
    auto jobDir = fs::path((*host)->Path).parent_path();
    EXPECT_EQ(jobDir.parent_path(), dir.Path());
    EXPECT_EQ(jobDir.filename().string().size(), 16u);
    EXPECT_EQ(jobDir.filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
    // Only the owner may look into the job's files (scripts hold secrets).
    for (const auto* name : {".", "quern", "hostexecutor", "tmp"}) {
        EXPECT_TRUE(fs::is_directory(jobDir / name)) << name;
        EXPECT_EQ(fs::status(jobDir / name).permissions() & fs::perms::all, fs::perms::owner_all) << name;
    }
    // The tool cache is shared under CacheDir and not placed in the job directory.
    EXPECT_EQ((*host)->ToolCache, dir.File("tool_cache"));
    EXPECT_EQ((*host)->GetQuernPath(), (jobDir / "quern").string());

    // The original CleanUp is wrapped so the test can see that Remove calls it before the job
    // directory disappears.
    auto cleanUp = (*host)->CleanUp;
    (*host)->CleanUp = [&] {
        cleaned = true;
        cleanUp();
    };
    ASSERT_TRUE((*host)->Remove()(Context::Background()));
    EXPECT_TRUE(cleaned);
    EXPECT_FALSE(fs::exists(jobDir));

    auto named = NewHostEnvironment(
        {.CacheDir = dir.Path().string(), .JobDir = "mine", .Workdir = "", .StdOut = {}, .AutoRemove = false});
    ASSERT_TRUE(named);
    // A non-empty JobDir is used as the directory's name under CacheDir.
    EXPECT_EQ((*named)->TmpDir, dir.File("mine/tmp"));
}

// What a crashed run left behind goes at the next start; nothing else does:
// not a job that still runs, not a directory kept on purpose, not one that
// this layout did not make.
TEST(HostEnvironmentFilesTest, StaleJobDirectoriesAreRemovedOnlyWhenTheirJobIsGone) {
    skerrow::testing::TempDir dir;
    // Each call makes a layout in the same CacheDir with a random job name, differing only in
    // AutoRemove.
    auto layout = [&](bool autoRemove) {
        return JobLayout{
            .CacheDir = dir.Path().string(), .JobDir = "", .Workdir = "", .StdOut = {}, .AutoRemove = autoRemove};
    };
    auto running = NewHostEnvironment(layout(true));
    auto crashed = NewHostEnvironment(layout(true));
    auto kept = NewHostEnvironment(layout(false));  // a failed job's directory, kept for a look
    ASSERT_TRUE(running && crashed && kept);
    auto jobDirOf = [](const std::shared_ptr<HostEnvironment>& host) { return fs::path(host->Path).parent_path(); };
    const auto runningDir = jobDirOf(*running);
    const auto crashedDir = jobDirOf(*crashed);
    const auto keptDir = jobDirOf(*kept);
    // A directory with a job-style name but no lock, and one with a lock but a name this layout
    // does not use; both must survive.
    fs::create_directories(dir.Path() / "fedcba9876543210/quern");  // the name of a job directory, no lock
    fs::create_directories(dir.Path() / "mine");
    dir.Write("mine/job.lock", "");  // a lock, not the name
    // The crashed job's process is gone: its lock went with it, its
    // directory stayed.
    (*crashed)->CleanUp = nullptr;
    crashed->reset();
    kept->reset();

    // Only the crashed job is removed: running still holds its lock, kept was made with AutoRemove
    // false, and the other two do not match the layout.
    auto stale = RemoveStaleJobDirectories(dir.Path().string());
    EXPECT_EQ(stale.Removed, std::vector<std::string>{crashedDir.string()});
    EXPECT_TRUE(stale.Failures.empty());
    for (const auto& left : {runningDir, keptDir, dir.Path() / "fedcba9876543210", dir.Path() / "mine"}) {
        EXPECT_TRUE(fs::exists(left)) << left;
    }
    EXPECT_FALSE(fs::exists(crashedDir));

    // Once the running job ends its directory goes with it.
    ASSERT_TRUE((*running)->Remove()(Context::Background()));
    EXPECT_FALSE(fs::exists(runningDir));
    // Once running is gone nothing stale is left, and a CacheDir that does not exist yields no
    // removals.
    EXPECT_TRUE(RemoveStaleJobDirectories(dir.Path().string()).Removed.empty());
    EXPECT_TRUE(RemoveStaleJobDirectories(dir.File("missing")).Removed.empty());
}

}  // namespace
}  // namespace quern::host
