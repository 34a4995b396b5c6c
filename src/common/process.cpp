#include "common/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/fs.h"
#include "common/process_spawn.h"
#include "common/pty_platform.h"

namespace common {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kChunkSize = 64 * 1024;
// After output that came slower than it is read (less than a full chunk was
// ready), the copy waits this long before it reads again, so that the output
// arrives in chunks of many lines instead of a line or two per read: a
// program that prints line by line on a terminal writes once per line.
constexpr auto kGatherDelay = 2ms;
// With a terminal, a byte 4 (end of transmission) goes to the program's input
// this often, so a program that waits for terminal input sees an end instead
// of waiting for ever.
constexpr auto kKeepAliveInterval = 1s;
// After the program has ended, the reads of its terminal's output before
// the copy takes it as held open by descendants.
constexpr int kReadyReads = 16;
// After the program has ended, the copy waits for the end marker this long
// without any output before it gives up on it.
constexpr auto kDrainIdleLimit = 5s;

std::string_view signalName(int signal) {
    switch (signal) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGSYS: return "bad system call";
    default: return {};
    }
}

std::optional<Error> exitError(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        if (WEXITSTATUS(waitStatus) == 0) return std::nullopt;
        return Errorf("exit status {}", WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        int signal = WTERMSIG(waitStatus);
        auto name = signalName(signal);
        std::string text = name.empty() ? fmt::format("signal: signal {}", signal) : fmt::format("signal: {}", name);
        if (WCOREDUMP(waitStatus)) text += " (core dumped)";
        return Error(std::move(text));
    }
    return Errorf("wait status {}", waitStatus);
}

// A marker that no program prints by chance: random upper-case hex digits
// (untouched by any output processing the program may turn on) and a byte 4.
std::string newEndMarker() {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::random_device random;
    std::string marker;
    for (int i = 0; i < 16; ++i) marker += kDigits[random() % 16];
    marker += '\x04';
    return marker;
}

void drainWakePipe(int fd) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Watches a started child: copies its output, keeps a terminal's input
// alive, kills its group on cancellation, and drains the output once the
// child has ended. The child's end wakes the poll through its exit
// descriptor, or where the system has none through a thread that waits for
// it.
class Supervisor {
public:
    Supervisor(const Context& ctx, SpawnedProcess& child, std::pair<UniqueFd, UniqueFd> wake, const Writer& output,
               Clock::duration killGrace)
        : ctx_(ctx),
          child_(child),
          output_(output),
          killGrace_(killGrace),
          wakeRead_(std::move(wake.first)),
          wakeWrite_(std::move(wake.second)) {
        SetNonBlocking(wakeRead_.Get());
        SetNonBlocking(wakeWrite_.Get());
    }

    // Runs until the child has ended and its output is drained; returns the
    // first failure of the writer.
    std::optional<Error> Run();

private:
    bool terminal() const { return child_.Terminal(); }
    // Whether the output is left unread for now, to gather.
    bool gathering(Clock::time_point now) const { return !exitSeen_ && now < gatherUntil_; }
    void wake() {
        char byte = 0;
        [[maybe_unused]] auto n = ::write(wakeWrite_.Get(), &byte, 1);
    }
    void killGroup(int signal) { ::kill(-child_.Pid, signal); }
    void forward(std::string_view bytes);
    // Reads what is ready, up to a chunk, and hands it on; false at the end
    // of the output.
    bool readOutput(Clock::time_point now);
    // Reads and hands on all the output that is ready; false at its end.
    bool readReady();
    void takeAfterEnd(std::string_view chunk);
    void handleExit();
    void writeMarker();
    int pollTimeout(Clock::time_point now) const;

    const Context& ctx_;
    SpawnedProcess& child_;
    const Writer& output_;
    Clock::duration killGrace_;

    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::atomic<bool> exited_ = false;
    std::atomic<bool> cancelled_ = false;

    std::optional<Error> writeError_;
    bool wroteAny_ = false;
    char lastByte_ = 0;

    bool outputOpen_ = true;
    bool exitSeen_ = false;
    bool finished_ = false;
    bool termSent_ = false;
    bool killSent_ = false;
    Clock::time_point killAt_;
    bool keepAlive_ = true;
    Clock::time_point keepAliveAt_;
    std::string marker_;
    std::size_t markerWritten_ = 0;
    std::string held_;  // output that may be the start of the marker
    Clock::time_point idleUntil_;
    Clock::time_point gatherUntil_;
};

void Supervisor::forward(std::string_view bytes) {
    if (bytes.empty()) return;
    wroteAny_ = true;
    lastByte_ = bytes.back();
    if (writeError_ || !output_) return;
    if (auto status = output_(bytes); !status) writeError_ = status.error();
}

bool Supervisor::readOutput(Clock::time_point now) {
    // A terminal gives at most its line buffer per read, a pipe what is in
    // it: read until nothing more is ready or the chunk is full.
    char buffer[kChunkSize];
    std::size_t filled = 0;
    bool open = true;
    while (filled < sizeof buffer) {
        auto n = ::read(child_.Output.Get(), buffer + filled, sizeof buffer - filled);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing more for now (EAGAIN); or the end of file, or EIO from a
        // terminal whose process side is closed.
        open = n < 0 && errno == EAGAIN;
        break;
    }
    std::string_view chunk(buffer, filled);
    if (exitSeen_) {
        if (!chunk.empty()) {
            idleUntil_ = now + kDrainIdleLimit;
            takeAfterEnd(chunk);
        }
    } else {
        forward(chunk);
        if (filled < sizeof buffer) gatherUntil_ = now + kGatherDelay;
    }
    return open;
}

bool Supervisor::readReady() {
    char buffer[kChunkSize];
    // Output that keeps coming (from descendants) counts as open.
    for (int reads = 0; reads < kReadyReads;) {
        auto n = ::read(child_.Output.Get(), buffer, sizeof buffer);
        if (n > 0) {
            forward(std::string_view(buffer, static_cast<std::size_t>(n)));
            ++reads;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

// Output of a terminal after the child ended: everything up to the marker
// is the child's; what follows comes from descendants that outlived it.
void Supervisor::takeAfterEnd(std::string_view chunk) {
    std::string joined;
    if (!held_.empty()) {
        joined = std::move(held_) + std::string(chunk);
        held_.clear();
        chunk = joined;
    }
    if (auto at = chunk.find(marker_); at != std::string_view::npos) {
        forward(chunk.substr(0, at));
        finished_ = true;
        return;
    }
    std::size_t keep = std::min(chunk.size(), marker_.size() - 1);
    while (keep > 0 && !chunk.ends_with(std::string_view(marker_).substr(0, keep))) --keep;
    forward(chunk.substr(0, chunk.size() - keep));
    held_ = std::string(chunk.substr(chunk.size() - keep));
}

void Supervisor::handleExit() {
    exitSeen_ = true;
    // The program is gone; on cancellation its group goes with it.
    if (termSent_ && !killSent_) {
        killGroup(SIGKILL);
        killSent_ = true;
    }
    if (!terminal()) {
        // A pipe holds all the program wrote before it ended: take exactly
        // that much, so descendants that keep the pipe open hold nothing up.
        int pending = 0;
        if (outputOpen_ && ::ioctl(child_.Output.Get(), FIONREAD, &pending) == 0) {
            char buffer[kChunkSize];
            while (pending > 0) {
                auto n = ::read(child_.Output.Get(), buffer, std::min<std::size_t>(sizeof buffer, pending));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                forward(std::string_view(buffer, static_cast<std::size_t>(n)));
                pending -= static_cast<int>(n);
            }
        }
        finished_ = true;
        return;
    }
    // Once no process holds the terminal's process side any more, its output
    // ends, and a read reports that end only behind all that was written to
    // it: when the program held it alone, that end is all the drain needs.
    child_.MarkerFd.Reset();
    if (!outputOpen_ || !readReady()) {
        outputOpen_ = false;
        finished_ = true;
        return;
    }
    // Descendants that outlived the program hold it: the terminal delivers
    // what was written with a delay, so send a marker behind it through the
    // terminal and read up to the marker.
    child_.MarkerFd = OpenTerminalForMarker(child_.TerminalName);
    if (!child_.MarkerFd) {
        finished_ = true;  // the marker cannot be sent
        return;
    }
    marker_ = newEndMarker();
    idleUntil_ = Clock::now() + kDrainIdleLimit;
    writeMarker();
}

void Supervisor::writeMarker() {
    while (markerWritten_ < marker_.size()) {
        auto n = ::write(child_.MarkerFd.Get(), marker_.data() + markerWritten_, marker_.size() - markerWritten_);
        if (n > 0) {
            markerWritten_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;  // retried when the terminal has room
        finished_ = true;                      // the marker cannot be sent
        return;
    }
}

int Supervisor::pollTimeout(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point at) {
        if (!next || at < *next) next = at;
    };
    if (terminal() && !exitSeen_ && keepAlive_) consider(keepAliveAt_);
    if (termSent_ && !killSent_) consider(killAt_);
    if (terminal() && exitSeen_) consider(idleUntil_);
    if (outputOpen_ && gathering(now)) consider(gatherUntil_);
    if (!next) return -1;
    if (*next <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
}

std::optional<Error> Supervisor::Run() {
    std::jthread waiter;
    if (!child_.Exit) {
        waiter = std::jthread([this] {
            siginfo_t info{};
            // Waits without reaping, so the group's ID stays reserved for
            // kill().
            while (::waitid(P_PID, static_cast<id_t>(child_.Pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            exited_ = true;
            wake();
        });
    }
    auto registration = ctx_.OnDone([this] {
        cancelled_ = true;
        wake();
    });

    keepAliveAt_ = Clock::now() + kKeepAliveInterval;
    while (!finished_) {
        auto now = Clock::now();
        pollfd fds[4] = {};
        nfds_t count = 0;
        fds[count++] = {wakeRead_.Get(), POLLIN, 0};
        int exitIndex = -1;
        if (child_.Exit && !exited_) {
            exitIndex = static_cast<int>(count);
            fds[count++] = {child_.Exit.Get(), POLLIN, 0};
        }
        int outputIndex = -1;
        if (outputOpen_ && !gathering(now)) {
            outputIndex = static_cast<int>(count);
            fds[count++] = {child_.Output.Get(), POLLIN, 0};
        }
        int markerIndex = -1;
        if (exitSeen_ && markerWritten_ < marker_.size()) {
            markerIndex = static_cast<int>(count);
            fds[count++] = {child_.MarkerFd.Get(), POLLOUT, 0};
        }
        if (::poll(fds, count, pollTimeout(now)) < 0 && errno != EINTR) {
            // Nothing can be watched any more: end the child, so that the
            // waiter (and this call) end too.
            killGroup(SIGKILL);
            break;
        }
        now = Clock::now();

        if (fds[0].revents != 0) drainWakePipe(wakeRead_.Get());
        if (exitIndex >= 0 && fds[exitIndex].revents != 0) exited_ = true;
        if (cancelled_ && !termSent_ && !exitSeen_) {
            killGroup(SIGTERM);
            termSent_ = true;
            killAt_ = now + killGrace_;
        }
        if (termSent_ && !killSent_ && now >= killAt_) {
            killGroup(SIGKILL);
            killSent_ = true;
        }
        if (outputIndex >= 0 && fds[outputIndex].revents != 0 && !readOutput(now)) outputOpen_ = false;
        if (exited_ && !exitSeen_) handleExit();
        if (markerIndex >= 0 && fds[markerIndex].revents != 0) writeMarker();
        if (terminal() && !exitSeen_ && keepAlive_ && now >= keepAliveAt_) {
            keepAlive_ = ::write(child_.Output.Get(), "\x04", 1) == 1;
            keepAliveAt_ = now + kKeepAliveInterval;
        }
        if (exitSeen_ && terminal() && (!outputOpen_ || now >= idleUntil_)) finished_ = true;
    }
    // The rest of a marker that was cut short by the end is output too.
    forward(held_);
    if (wroteAny_ && lastByte_ != '\n') forward("\n");
    return writeError_;
}

}  // namespace

Status RunProcess(const Context& ctx, ProcessSpec spec, const Writer& output) {
    if (spec.Args.empty()) return Fail(Errorf("fork/exec {}: no argument list", spec.Path));
    if (ctx.Done()) return Fail(ctx.Err());
    auto wake = MakePipe();
    if (!wake) return Fail(wake.error());
    auto child = Spawn(spec);
    if (!child) return Fail(child.error());
    if (spec.Started) spec.Started(child->Pid);
    auto writeError = Supervisor(ctx, *child, std::move(*wake), output, spec.KillGrace).Run();
    int waitStatus = 0;
    while (::waitpid(child->Pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    if (auto failure = exitError(waitStatus)) return Fail(*failure);
    if (writeError) return Fail(*writeError);
    return {};
}

}  // namespace common
