/*
 * Runs short sh scripts through RunProcess, once over pipes and once on a fresh pseudo-terminal,
 * and checks what comes back: Go-style status messages, merged output that ends on a whole line,
 * the exact environment and directory, start failures, and cancellation that signals the whole
 * process group with a grace before killing. Runs must also end while a descendant keeps the
 * output open or the writer fails. Output reaches the caller through a writer callback whose
 * Status can stop the run; isRunning and endsWithin poll a pid to see whether a leftover
 * descendant has ended.
 */
#include "common/process.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "common/strings.h"

#include "support/host_programs.h"
#include "support/temp_dir.h"

namespace common {
namespace {

using namespace std::chrono_literals;

// Bounds only a broken test; a passing one never waits this long.
constexpr auto kLong = 30s;

enum class Mode { Pipe, Terminal };

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Pipe ? "Pipe" : "Terminal";
}

// True while pid names a process that has not ended (a zombie has ended).
bool isRunning(pid_t pid) {
    // Signal 0 only checks that the pid exists, which a zombie still does, so ps is asked for its
    // state; a state starting with Z counts as ended.
    if (::kill(pid, 0) != 0) return false;
    std::string command = fmt::format("ps -o stat= -p {}", pid);
    FILE* ps = ::popen(command.c_str(), "r");
    // If ps cannot start, the process counts as running, so endsWithin waits out its limit rather
    // than report an end it did not see.
    if (ps == nullptr) return true;
    char state[32] = {};
    bool listed = std::fgets(state, sizeof state, ps) != nullptr;
    ::pclose(ps);
    return listed && state[0] != 'Z';
}

bool endsWithin(pid_t pid, std::chrono::steady_clock::duration limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms and gives false once the limit passes with the process still running.
    while (isRunning(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class ProcessTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        auto sh = skerrow::testing::FindHostProgram("sh");
        if (!sh) GTEST_SKIP() << "host program sh is not installed (not in PATH)";
        sh_ = *sh;
    }

    ProcessSpec shell(const std::string& script) const {
        ProcessSpec spec;
        spec.Path = sh_;
        spec.Args = {"sh", "-c", script};
        spec.Env = {"PATH=/usr/bin:/bin"};
        if (GetParam() == Mode::Terminal) {
            auto terminal = PseudoTerminal::Open();
            // A terminal that fails to open marks the test failed but the spec is still returned,
            // and then runs on pipes.
            EXPECT_TRUE(terminal) << terminal.error().Message();
            if (terminal) spec.Terminal = std::move(*terminal);
        }
        return spec;
    }

    // Runs the script and returns its result and all its output.
    std::pair<Status, std::string> run(const std::string& script, const Context& ctx = Context::Background()) const {
        std::string output;
        auto status = RunProcess(ctx, shell(script), [&](std::string_view bytes) {
            output.append(bytes);
            return Status{};
        });
        return {status, output};
    }

    std::string sh_;
};

TEST_P(ProcessTest, ReportsExitStatusesAndSignalsByName) {
    struct Case {
        std::string script;
        std::string error;  // empty: success
    };
    // $$ is the shell's own pid, so each signal case ends the shell by that signal, whose name the
    // message spells as Go does.
    const Case cases[] = {
        {"exit 0", ""},
        {"exit 3", "exit status 3"},
        {"kill -KILL $$", "signal: killed"},
        {"kill -TERM $$", "signal: terminated"},
        {"kill -USR1 $$", "signal: user defined signal 1"},
    };
    for (const auto& c : cases) {
        auto [status, output] = run(c.script);
        if (c.error.empty()) {
            EXPECT_TRUE(status) << c.script << ": " << status.error().Message();
        } else {
            ASSERT_FALSE(status) << c.script;
            EXPECT_EQ(status.error().Message(), c.error) << c.script;
        }
    }
}

TEST_P(ProcessTest, DeliversAllOutputAndEndsItOnAWholeLine) {
    struct Case {
        std::string script;
        std::string output;
    };
    // Standard error arrives in the same stream as standard output, output lacking a final line
    // feed gets one added while empty output stays empty, and the last expectation needs its
    // explicit length 7 because the literal holds a NUL.
    const Case cases[] = {
        {"echo out; echo err >&2", "out\nerr\n"},
        {"printf 'no line feed'", "no line feed\n"},
        {"printf 'a\\n'", "a\n"},
        {"true", ""},
        // NUL bytes, invalid UTF-8 and a byte 4 pass unchanged.
        {"printf 'x\\000y\\377\\004z\\n'", std::string("x\0y\xff\x04z\n", 7)},
    };
    for (const auto& c : cases) {
        auto [status, output] = run(c.script);
        EXPECT_TRUE(status) << c.script;
        EXPECT_EQ(output, c.output) << c.script;
    }
}

TEST_P(ProcessTest, DrainsLargeOutputCompletely) {
    auto [status, output] = run("head -c 3000000 /dev/zero; exit 7");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "exit status 7");
    ASSERT_EQ(output.size(), 3000001u);  // the line feed that ends the last line
    // The first non-zero byte sits at index 3,000,000, so all the zeros came before the added line
    // feed and none went missing.
    EXPECT_EQ(output.find_first_not_of('\0'), 3000000u);
}

TEST_P(ProcessTest, RunsWithExactlyTheGivenEnvironmentAndDirectory) {
    skerrow::testing::TempDir dir;
    // The shell sets PWD, SHLVL and _ itself, so they are filtered out; sort fixes the order for
    // the comparison.
    auto spec = shell("pwd; env | grep -v '^PWD=' | grep -v '^SHLVL=' | grep -v '^_=' | sort");
    spec.Env = {"PATH=/usr/bin:/bin", "ONLY=1"};
    spec.Dir = dir.Path().string();
    std::string output;
    auto status = RunProcess(Context::Background(), std::move(spec), [&](std::string_view bytes) {
        output.append(bytes);
        return Status{};
    });
    ASSERT_TRUE(status) << status.error().Message();
    // canonical resolves symbolic links in the temporary path, so it compares equal to what pwd
    // prints after the change of directory.
    auto real = std::filesystem::canonical(dir.Path()).string();
    EXPECT_EQ(output, real + "\nONLY=1\nPATH=/usr/bin:/bin\n");
}

TEST_P(ProcessTest, GivesTheTerminalOrTheNullDeviceAsInput) {
    // Without a terminal, input is at its end at once; with one, all three
    // standard descriptors are the terminal, which is also the controlling one.
    auto [status, output] = run(GetParam() == Mode::Pipe
                                    ? "cat; [ -t 1 ] || echo pipe"
                                    : "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && : >/dev/tty && echo terminal");
    // In pipe mode cat returned at once, so its input was already at its end; on a terminal, the
    // empty write to /dev/tty succeeded, which needs a controlling terminal.
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(output, GetParam() == Mode::Terminal ? "terminal\n" : "pipe\n");
}

TEST_P(ProcessTest, FailsClearlyWhenTheProgramCannotStart) {
    auto spec = shell("true");
    spec.Dir = "/no/such/directory";
    // The wording follows Go's: the failing step, the path and the lowercase system error.
    auto status = RunProcess(Context::Background(), std::move(spec), nullptr);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "chdir /no/such/directory: no such file or directory");

    spec = shell("true");
    spec.Path = "/no/such/program";
    status = RunProcess(Context::Background(), std::move(spec), nullptr);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "fork/exec /no/such/program: no such file or directory");
}

TEST_P(ProcessTest, CancellationKillsTheWholeGroupPromptly) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::string output;
    pid_t grandchild = 0;
    auto spec = shell("sleep 30 & echo $!; wait");
    // The grace is long, so a prompt end shows SIGTERM alone stopped the shell, as the message
    // confirms.
    spec.KillGrace = kLong;
    auto started = std::chrono::steady_clock::now();
    auto status = RunProcess(ctx, std::move(spec), [&](std::string_view bytes) {
        output.append(bytes);
        if (grandchild == 0 && output.find('\n') != std::string::npos) {
            // The first line is the pid of the background sleep; stoi stops at the line feed.
            grandchild = std::stoi(output);
            cancel();
        }
        return Status{};
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "signal: terminated");
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLong / 2);
    ASSERT_GT(grandchild, 0);
    // The background sleep shares the shell's process group, so its end shows the signal reached
    // the group and not only the shell.
    EXPECT_TRUE(endsWithin(grandchild, kLong));
}

TEST_P(ProcessTest, KillsAGroupThatIgnoresTerminationAfterTheGrace) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto spec = shell("trap '' TERM; echo ready; while :; do sleep 1; done");
    spec.KillGrace = 50ms;
    auto status = RunProcess(ctx, std::move(spec), [&](std::string_view) {
        // Cancelling on the first output, once the TERM trap is in place, leaves the shell alive
        // through SIGTERM until the 50 ms grace ends and SIGKILL follows.
        cancel();
        return Status{};
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "signal: killed");
}

TEST_P(ProcessTest, ADescendantThatKeepsTheOutputOpenHoldsNothingUp) {
    // The descendant keeps printing after the shell has ended: now and then,
    // or as fast as it can.
    for (const std::string descendant : {"while :; do echo tick; sleep 0.01; done", "yes flood"}) {
        auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kLong);
        auto [status, output] = run("(" + descendant + ") & echo pid=$!; echo done", ctx);
        EXPECT_TRUE(status) << descendant << ": " << status.error().Message();
        // The context is not done, so the run returned well before the timeout instead of waiting
        // for the descendant to close the output.
        EXPECT_FALSE(ctx.Done()) << descendant;
        EXPECT_NE(output.find("done\n"), std::string::npos) << descendant;
        // The descendant is then killed by the pid it printed, so it does not outlive the test.
        auto at = output.find("pid=");
        ASSERT_NE(at, std::string::npos) << descendant;
        ::kill(static_cast<pid_t>(std::stoi(output.substr(at + 4))), SIGKILL);
    }
}

TEST_P(ProcessTest, DeliversAllOutputWhileADescendantHoldsTheOutputOpen) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kLong);
    // The descendant prints nothing and outlives the shell, whose last
    // output may still be on its way when it ends.
    auto [status, output] = run("sleep 60 & echo $!; head -c 300000 /dev/zero | tr '\\000' x; printf end", ctx);
    EXPECT_TRUE(status) << status.error().Message();
    EXPECT_FALSE(ctx.Done());
    auto firstLine = output.find('\n');
    ASSERT_NE(firstLine, std::string::npos);
    ::kill(static_cast<pid_t>(std::stoi(output.substr(0, firstLine))), SIGKILL);
    // Every x, then end with its added line feed, shows output still in flight when the shell
    // ended was drained rather than cut off at the exit.
    EXPECT_EQ(output.substr(firstLine + 1), std::string(300000, 'x') + "end\n");
}

TEST_P(ProcessTest, AFailingWriterDoesNotStallTheProcess) {
    int writes = 0;
    // A million bytes is more than a pipe usually holds, so the run finishing shows the shell was
    // not left blocked writing after the writer failed.
    auto status = RunProcess(Context::Background(), shell("head -c 1000000 /dev/zero; echo"), [&](std::string_view) {
        ++writes;
        return Status(Fail("log is closed"));
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "log is closed");
    // After its first failure the writer is not called again, and its error becomes the run's
    // result.
    EXPECT_EQ(writes, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcessTest, ::testing::Values(Mode::Pipe, Mode::Terminal), modeName);

// Runs the script with sh on a new pseudo-terminal; its status and all it
// printed.
std::pair<Status, std::string> runOnTerminal(const std::string& sh, const std::string& script) {
    auto terminal = PseudoTerminal::Open();
    // If no terminal opens, its error comes back with empty output and nothing runs.
    if (!terminal) return {Fail(terminal.error()), ""};
    ProcessSpec spec;
    spec.Path = sh;
    spec.Args = {"sh", "-c", script};
    spec.Env = {"PATH=/usr/bin:/bin"};
    spec.Terminal = std::move(*terminal);
    std::string output;
    auto status = RunProcess(Context::Background(), std::move(spec), [&](std::string_view bytes) {
        output.append(bytes);
        return Status{};
    });
    return {status, output};
}

TEST(ProcessTerminalTest, DeliversOutputOfAProgramThatOpensItsTerminalAgain) {
    REQUIRE_HOST_PROGRAM(sh, "sh");
    // For a while no process has the terminal open.
    auto [status,
          output] = runOnTerminal(sh, "echo first; exec </dev/null >/dev/null 2>&1; sleep 0.2; echo again >/dev/tty");
    ASSERT_TRUE(status) << status.error().Message();
    // The second line arriving after the gap shows output is still read once the terminal is
    // opened again.
    EXPECT_EQ(output, "first\nagain\n");
}

TEST(ProcessTerminalTest, KeepsFeedingEndOfTransmissionToInput) {
    REQUIRE_HOST_PROGRAM(sh, "sh");
    // od prints in hex the single byte head read from the terminal, so 04 means the input carried
    // the byte 4.
    auto [status, output] = runOnTerminal(sh, "head -c 1 | od -An -tx1");
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(std::string(TrimSpace(output)), "04");
}

}  // namespace
}  // namespace common
