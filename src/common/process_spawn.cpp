#include "common/process_spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/fs.h"
#include "common/pty_platform.h"

namespace common {

Result<std::pair<UniqueFd, UniqueFd>> MakePipe() {
    int fds[2];
    if (::pipe(fds) != 0) return Fail(PathError("create", "pipe", errno));
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

UniqueFd OpenTerminalForMarker(const std::string& name) {
    return UniqueFd(::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

namespace {

// What the child leaves behind when it cannot start its program. Volatile:
// the child writes it behind the compiler's back.
enum class Stage : int { Started = 0, Chdir, Exec, Terminal };
struct StartFailure {
    volatile Stage stage = Stage::Started;
    volatile int errnum = 0;
};

// Everything the child needs, prepared before it starts: the child may only
// make system calls (it shares memory with this threaded process).
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* dir;  // nullptr: stay
    int input;        // becomes standard input
    int output;       // becomes standard output and error
    bool terminal;
    StartFailure* failure;  // in the parent's memory, which the child shares
};

[[noreturn]] void failChild(const ChildPlan& plan, Stage stage) {
    plan.failure->errnum = errno;
    plan.failure->stage = stage;
    ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    // The child shares this process's memory until it executes: no handler
    // of this process may run in it, so every caught signal goes back to its
    // default before any is unblocked. A broken pipe that this process
    // ignores, and signals that its threads block, must not carry over into
    // the program either.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL && (current.sa_handler != SIG_IGN || signal == SIGPIPE)) {
            ::sigaction(signal, &standard, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (plan.terminal) {
        if (::setsid() < 0 || ::ioctl(plan.output, TIOCSCTTY, 0) < 0) failChild(plan, Stage::Terminal);
    } else {
        ::setpgid(0, 0);
    }
    // The descriptors are all above 2 (see aboveStandard), so dup2 always
    // makes a new descriptor without close-on-exec.
    if (::dup2(plan.input, STDIN_FILENO) < 0 || ::dup2(plan.output, STDOUT_FILENO) < 0 ||
        ::dup2(plan.output, STDERR_FILENO) < 0) {
        failChild(plan, Stage::Terminal);
    }
    if (plan.dir != nullptr && ::chdir(plan.dir) != 0) failChild(plan, Stage::Chdir);
    ::execve(plan.path, plan.argv, plan.envp);
    failChild(plan, Stage::Exec);
}

// Kept apart from its caller, so that no variable of the caller lives
// across vfork.
[[gnu::noinline]] pid_t startChild(const ChildPlan& plan) {
    pid_t pid = ::vfork();
    if (pid == 0) runChild(plan);
    return pid;
}

// A descriptor numbered 3 or above, so that it cannot collide with the
// child's standard descriptors (this process may run with some of them
// closed, and then pipe() hands them out).
Result<UniqueFd> aboveStandard(UniqueFd fd) {
    if (fd.Get() > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return Fail(PathError("duplicate", "descriptor", errno));
    return UniqueFd(moved);
}

// A descriptor that polls readable once the child has ended, so that its
// end wakes the supervising thread without a thread of its own waiting for
// it. The child is not reaped yet, so the ID cannot name another process.
// Empty where the system has no such descriptor (before Linux 5.3, other
// systems): the caller then waits for the child in a thread.
UniqueFd exitDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

std::vector<char*> cStrings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Result<SpawnedProcess> Spawn(ProcessSpec& spec) {
    SpawnedProcess child;
    UniqueFd input;   // what becomes the child's standard input
    UniqueFd output;  // what becomes its standard output and error
    if (spec.Terminal) {
        // Our own descriptors of both sides; the pair itself is closed when
        // this returns.
        auto terminal = std::move(*spec.Terminal);
        spec.Terminal.reset();
        int controller = ::fcntl(terminal.ControllerFd(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (controller < 0) return Fail(PathError("duplicate", terminal.Name(), errno));
        child.Output = UniqueFd(controller);
        // A description of the process side of its own, so that it can be
        // non-blocking without touching the child's descriptors.
        child.MarkerFd = OpenTerminalForMarker(terminal.Name());
        if (!child.MarkerFd) return Fail(PathError("open", terminal.Name(), errno));
        child.TerminalName = terminal.Name();
        int process = ::fcntl(terminal.ProcessFd(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (process < 0) return Fail(PathError("duplicate", terminal.Name(), errno));
        output = UniqueFd(process);
    } else {
        int source = spec.Input >= 0 ? ::fcntl(spec.Input, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)
                                     : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (source < 0) return Fail(PathError("open", spec.Input >= 0 ? "standard input" : "/dev/null", errno));
        auto in = aboveStandard(UniqueFd(source));
        if (!in) return Fail(in.error());
        input = std::move(*in);
        auto pipe = MakePipe();
        if (!pipe) return Fail(pipe.error());
        child.Output = std::move(pipe->first);
#ifdef F_SETPIPE_SZ
        // Room for a fast program to write on while the output is being
        // handled (the system's default holds 64 KiB); a limit that refuses
        // it leaves the default.
        constexpr int kOutputPipeSize = 1024 * 1024;
        (void)::fcntl(child.Output.Get(), F_SETPIPE_SZ, kOutputPipeSize);
#endif
        auto out = aboveStandard(std::move(pipe->second));
        if (!out) return Fail(out.error());
        output = std::move(*out);
    }
    SetNonBlocking(child.Output.Get());

    auto argv = cStrings(spec.Args);
    auto envp = cStrings(spec.Env);
    StartFailure failure;
    ChildPlan plan{
        .path = spec.Path.c_str(),
        .argv = argv.data(),
        .envp = envp.data(),
        .dir = spec.Dir.empty() ? nullptr : spec.Dir.c_str(),
        .input = child.Terminal() ? output.Get() : input.Get(),
        .output = output.Get(),
        .terminal = child.Terminal(),
        .failure = &failure,
    };
    // vfork: the child borrows this process's memory until it executes or
    // ends, so starting costs the same however large this process is, and
    // this thread goes on only once the child has done either. All signals
    // stay blocked meanwhile (see runChild).
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    child.Pid = startChild(plan);
    int forkErr = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child.Pid < 0) return Fail(PathError("fork/exec", spec.Path, forkErr));
    if (failure.stage == Stage::Started) {
        child.Exit = exitDescriptor(child.Pid);
        return child;
    }

    int status = 0;
    while (::waitpid(child.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    switch (failure.stage) {
    case Stage::Chdir: return Fail(PathError("chdir", spec.Dir, failure.errnum));
    case Stage::Terminal: return Fail(PathError("fork/exec", spec.Path + " (setting up its terminal)", failure.errnum));
    case Stage::Exec:
    case Stage::Started: break;
    }
    return Fail(PathError("fork/exec", spec.Path, failure.errnum));
}

}  // namespace common
