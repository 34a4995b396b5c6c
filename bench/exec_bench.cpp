// Running host processes through HostEnvironment::Exec: the cost of a start
// against a bare posix_spawn + waitpid of the same program, and the rate at
// which output flows through the job's line writer.
//
//   build/bench/exec_bench
//   (compare BM_ExecTrue with BM_PosixSpawnTrue: the ratio is the overhead)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/env.h"
#include "quern/host/host_environment.h"
#include "quern/host/look_path.h"
#include "quern/runner/commands/line_writer.h"

// Declared so that posix_spawn can hand the child this process's own environment.
extern char** environ;

namespace {

using quern::host::EnvMap;

// Only PATH is passed on, falling back to /usr/bin:/bin when it is unset, so that true, sh, yes
// and head can still be found.
EnvMap stepEnv() { return {{"PATH", common::LookupEnv("PATH").value_or("/usr/bin:/bin")}}; }

// Every run uses /tmp as its working directory. The writer given here becomes the destination of
// the child's standard output.
std::shared_ptr<quern::host::HostEnvironment> newHost(common::Writer out) {
    auto host = std::make_shared<quern::host::HostEnvironment>();
    host->Path = "/tmp";
    host->StdOut = std::move(out);
    return host;
}

// This is the floor for starting a process: a spawn with no file actions or attributes, then a
// wait. The exit status is read but not checked.
void BM_PosixSpawnTrue(benchmark::State& state) {
    auto path = quern::host::LookPath2("true", stepEnv());
    // SkipWithError returns void, so returning its call ends this void function and skips the
    // benchmark in one statement.
    if (!path) return state.SkipWithError("true is not installed");
    char* argv[] = {const_cast<char*>("true"), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, path->c_str(), nullptr, nullptr, argv, environ) != 0) {
            return state.SkipWithError("posix_spawn failed");
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
// Real time is used because most of the cost lies in the child process and in waiting for it,
// which the benchmark thread's CPU time would not count.
BENCHMARK(BM_PosixSpawnTrue)->UseRealTime();

// Argument: 1 with a pseudo-terminal.
void BM_ExecTrue(benchmark::State& state) {
    // This is set before the exec is built, and nothing resets it afterwards, so BM_ExecOutput
    // sets it again for its own arguments.
    quern::host::SetContainerAllocateTerminal(state.range(0) == 1);
    auto host = newHost(nullptr);
    // The exec is built once, outside the timed loop, so each iteration times only one run of the
    // process.
    auto exec = host->Exec({"true"}, stepEnv(), "", "");
    for (auto _ : state) {
        if (!exec(common::Context::Background())) return state.SkipWithError("exec failed");
    }
}
BENCHMARK(BM_ExecTrue)->Arg(0)->Arg(1)->UseRealTime();

// 200,000,000 bytes, decimal, unlike the 100 << 20 used by the other log benchmarks.
constexpr std::int64_t kOutputBytes = 200'000'000;

// 200 MB of 80-byte lines.
std::string outputScript() {
    // yes prints its 79-character argument plus a newline, giving 80-byte lines. head -c then
    // stops at exactly kOutputBytes, which is 2,500,000 whole lines.
    return "yes 0123456789012345678901234567890123456789012345678901234567890123456789012345678 | head -c " +
           std::to_string(kOutputBytes);
}

// The baseline: the same output read from a pipe and dropped.
void BM_PipeOutputBaseline(benchmark::State& state) {
    auto sh = quern::host::LookPath2("sh", stepEnv());
    if (!sh) return state.SkipWithError("sh is not installed");
    auto script = outputScript();
    // script.data() yields the mutable char* that argv needs, and it stays valid because script
    // outlives the loop.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), nullptr};
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) return state.SkipWithError("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes standard output and the read end is closed,
        // so the child keeps no reader open on its own output.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, sh->c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must close its copy of the write end. Otherwise read would never see end of
        // file after the child exits, and the drain loop would block forever.
        close(fds[1]);
        std::int64_t received = 0;
        for (ssize_t n; (n = read(fds[0], buffer.data(), buffer.size())) > 0;) received += n;
        // Both descriptors are closed before any skip return, so a failed spawn leaks none. If the
        // spawn failed, the write end is already closed and read returns 0 at once.
        close(fds[0]);
        if (spawned != 0) return state.SkipWithError("posix_spawn failed");
        int status = 0;
        waitpid(pid, &status, 0);
        // The exact count proves that every byte arrived. Anything short of 200,000,000 skips the
        // benchmark rather than reporting a misleading rate.
        if (received != kOutputBytes) return state.SkipWithError("output was lost");
    }
    state.SetBytesProcessed(state.iterations() * kOutputBytes);
}
BENCHMARK(BM_PipeOutputBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same through Exec and the line writer. Argument: 1 with a
// pseudo-terminal.
void BM_ExecOutput(benchmark::State& state) {
    constexpr std::int64_t kBytes = kOutputBytes;
    quern::host::SetContainerAllocateTerminal(state.range(0) == 1);
    std::int64_t lines = 0;
    std::int64_t received = 0;
    auto host = newHost(quern::runner::NewLineWriter({[&](std::string_view line) {
        ++lines;
        received += static_cast<std::int64_t>(line.size());
        return true;
    }}));
    auto exec = host->Exec({"sh", "-c", outputScript()}, stepEnv(), "", "");
    for (auto _ : state) {
        // received is reset on each iteration so it can be checked per run. lines is not reset, so
        // the counter divides it by the iteration count to give lines per run.
        received = 0;
        if (!exec(common::Context::Background())) return state.SkipWithError("exec failed");
        if (received != kBytes) return state.SkipWithError("output was lost");
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExecOutput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
