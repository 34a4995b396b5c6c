/*
 * Runs a program in a forked child whose standard input comes from one pipe and whose standard
 * output and error share another. The parent writes the whole input and closes its end before the
 * constructor returns. readSome appends the child's output to output_; WaitForOutput, Wait and
 * WaitFor all read through it. finish builds a ProcessResult from a wait status and caches it in
 * result_, so later Wait and WaitFor calls return the cached result, and the destructor kills and
 * reaps only a program that has no result yet.
 */
#include "support/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace skerrow::testing {

Process::Process(const std::string& program, const ProcessOptions& options) {
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        // Clears the signal mask inherited from the forking thread, so the program starts with no
        // signals blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Exit codes 126 (chdir failed) and 127 (execv failed) reach the caller as the result's
        // status.
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
        // Unsets come before sets, so a name listed in both ends up set to its env value. Both
        // change only the child's own environment.
        for (const auto& name : options.unsetEnv) ::unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    outputFd_ = out[0];
    if (options.input) {
        const auto& data = *options.input;
        std::size_t written = 0;
        ::signal(SIGPIPE, SIG_IGN);
        while (written < data.size()) {
            auto n = ::write(in[1], data.data() + written, data.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
    }
    ::close(in[1]);
}

Process::~Process() {
    // A program that has not been waited for is killed and reaped so it does not outlive the
    // object.
    if (!result_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (outputFd_ >= 0) ::close(outputFd_);
}

bool Process::readSome() {
    char buffer[4096];
    auto n = ::read(outputFd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool Process::WaitForOutput(const std::string& text) {
    // The whole accumulated output is searched after each read, so text split across two reads is
    // still found.
    while (output_.find(text) == std::string::npos) {
        if (!readSome()) return false;
    }
    return true;
}

void Process::Signal(int signal) { ::kill(pid_, signal); }

ProcessResult Process::Wait() {
    if (result_) return *result_;
    // Output is drained to end of file before waitpid, so a child blocked on a full pipe can
    // finish writing and exit.
    while (readSome()) {
    }
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    return finish(raw);
}

ProcessResult Process::finish(int raw) {
    ProcessResult result;
    result.output = output_;
    if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
    result_ = result;
    return result;
}

std::optional<ProcessResult> Process::WaitFor(std::chrono::milliseconds limit) {
    if (result_) return result_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at 0 so that poll returns at once after the deadline instead of getting a
        // negative, endless timeout.
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 0));
    };
    for (;;) {
        pollfd ready{outputFd_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, left());
        if (polled < 0 && errno == EINTR) continue;
        // A return of 0 means the deadline passed with no new output; any other error also gives
        // nothing.
        if (polled <= 0) return std::nullopt;
        if (!readSome()) break;
    }
    // The output is closed; the program is ending.
    int raw = 0;
    for (;;) {
        // WNOHANG checks every 10 ms until the limit, so the wait stays bounded even when the
        // child keeps running after closing its output.
        const auto ended = ::waitpid(pid_, &raw, WNOHANG);
        if (ended == pid_) return finish(raw);
        if (left() == 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options) {
    Process process(program, options);
    return process.Wait();
}

}  // namespace skerrow::testing
