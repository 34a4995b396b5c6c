/*
 * Implements HostEnvironment, which runs steps as host processes. Most operations return Executors
 * that capture their arguments, plus a shared_ptr to the environment where they use its state, and
 * do their work only when run. exec looks up the program, sets the tracking variable, and runs the
 * program in Path or a given workdir. Each started process id is recorded in groups_ under
 * groupsMu_. Close and Remove pass these ids, with the tracking variable, to EndLeftoverProcesses.
 * UpdateFromEnv parses a step's environment file into a caller's map.
 */
#include "quern/host/host_environment.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "common/env.h"
#include "common/fs.h"
#include "common/platform.h"
#include "common/process.h"
#include "common/unique_fd.h"
#include "common/url.h"
#include "quern/core/call_context.h"
#include "quern/host/env_file.h"
#include "quern/host/leftover_processes.h"
#include "quern/host/look_path.h"

namespace quern::host {

using common::Context;
using common::Fail;
using common::Status;
using core::Executor;

namespace {

// A process-wide setting that starts as whether standard output is a terminal. It is atomic, so
// setter and readers may be on different threads.
std::atomic<bool>& allocateTerminal() {
    static std::atomic<bool> allocate = ::isatty(STDOUT_FILENO) == 1;
    return allocate;
}

// Creates or truncates path with mode, which the umask reduces. Writes are retried after a signal
// interrupts them and repeated after partial writes, until the whole body is written.
Status writeWholeFile(const std::string& path, std::string_view body, mode_t mode) {
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return Fail(common::PathError("open", path, errno));
    while (!body.empty()) {
        auto written = ::write(fd.Get(), body.data(), body.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return Fail(common::PathError("write", path, errno));
        body.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Exact-match lookup; a name missing from the table comes back unchanged.
std::string mapped(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string_view>> table) {
    for (const auto& [from, to] : table) {
        if (name == from) return std::string(to);
    }
    return std::string(name);
}

}  // namespace

bool ContainerAllocateTerminal() { return allocateTerminal().load(); }

void SetContainerAllocateTerminal(bool allocate) { allocateTerminal().store(allocate); }

Executor HostEnvironment::Close() {
    // The shared_ptr keeps the environment alive until the executor runs.
    return [self = shared_from_this()](const Context& ctx) -> Status {
        self->EndJobProcesses(ctx);
        return {};
    };
}

void HostEnvironment::EndJobProcesses(const Context& ctx) {
    std::vector<pid_t> groups;
    {
        std::lock_guard lock(groupsMu_);
        // groups_ is copied and the lock released before any process is ended, so exec recording
        // new processes is not held up meanwhile.
        groups = groups_;
    }
    // Only processes carrying this environment's TrackingID are candidates; each one ended is
    // logged.
    auto ended = EndLeftoverProcesses(groups, fmt::format("{}={}", kTrackingVariable, TrackingID));
    auto logger = core::Logger(ctx);
    for (const auto& process : ended) {
        logger.Infof("Ended process {} ({}), which the job left running", process.Pid, process.Name);
    }
}

// These return empty Executors and do nothing on the host; health is always reported as Healthy.
Executor HostEnvironment::Create(std::vector<std::string>, std::vector<std::string>) { return Executor(); }
Executor HostEnvironment::Pull(bool) { return Executor(); }
Executor HostEnvironment::Start(bool) { return Executor(); }
Executor HostEnvironment::UpdateFromImageEnv(EnvMap*) { return Executor(); }
Health HostEnvironment::GetHealth(const Context&) { return Health::Healthy; }

Executor HostEnvironment::Remove() {
    return [self = shared_from_this()](const Context& ctx) -> Status {
        self->EndJobProcesses(ctx);
        // Left-over processes are ended first, then CleanUp runs if set, then Path is removed.
        if (self->CleanUp) self->CleanUp();
        std::error_code failed;
        std::filesystem::remove_all(self->Path, failed);
        if (failed) return Fail(common::PathError("remove", self->Path, failed.value()));
        return {};
    };
}

Executor HostEnvironment::Copy(std::string destPath, std::vector<FileEntry> files) {
    return [destPath = std::move(destPath), files = std::move(files)](const Context&) -> Status {
        for (const auto& file : files) {
            // Parent directories are created before each write. The first failure stops the loop,
            // and files already written stay.
            auto path = common::url::CleanPath(destPath + "/" + file.Name);
            auto parent = std::filesystem::path(path).parent_path();
            std::error_code failed;
            std::filesystem::create_directories(parent, failed);
            if (failed) return Fail(common::PathError("mkdir", parent.string(), failed.value()));
            if (auto status = writeWholeFile(path, file.Body, file.Mode); !status) return status;
        }
        return {};
    };
}

Executor HostEnvironment::Exec(std::vector<std::string> command, EnvMap env, std::string, std::string workdir) {
    return [self = shared_from_this(), command = std::move(command), env = std::move(env),
            workdir = std::move(workdir)](const Context& ctx) -> Status {
        auto status = self->exec(ctx, command, env, workdir);
        // A failure while the context is done is reported as a cancellation wrapping the process's
        // own error.
        if (!status && ctx.Done()) return Fail(common::Error::Wrap("this step has been cancelled", status.error()));
        return status;
    };
}

Executor HostEnvironment::ExecWithCmdLine(std::vector<std::string> command, std::string, EnvMap env, std::string user,
                                          std::string workdir) {
    // The command line and user are ignored; this is the same as Exec.
    return Exec(std::move(command), std::move(env), std::move(user), std::move(workdir));
}

Status HostEnvironment::exec(const Context& ctx, const std::vector<std::string>& command, const EnvMap& env,
                             const std::string& workdir) {
    if (command.empty()) return Fail("exec: no command to run");
    auto output = StdOut;
    // A program that cannot be found is also reported on StdOut so the step's log shows it. A
    // failure of that write is folded into the returned error.
    auto program = LookPath2(command.front(), env);
    if (!program) {
        auto text = fmt::format("Cannot find: {} in PATH", command.front());
        if (output) {
            auto written = output(text + "\n");
            if (!written) return Fail(common::Errorf("{}: {}", text, written.error()));
        }
        return Fail(common::Error(text));
    }
    common::ProcessSpec spec;
    spec.Path = *program;
    spec.Args = command;
    for (const auto& [name, value] : env) {
        // Any caller value for the tracking variable is dropped and TrackingID is added once, so
        // every started process can later be found by EndJobProcesses.
        if (name != kTrackingVariable) spec.Env.push_back(name + "=" + value);
    }
    spec.Env.push_back(fmt::format("{}={}", kTrackingVariable, TrackingID));
    // Records each pid as it starts; the capture keeps the environment alive for the callback.
    spec.Started = [self = shared_from_this()](pid_t pid) {
        std::lock_guard lock(self->groupsMu_);
        self->groups_.push_back(pid);
    };
    // An empty workdir runs in Path. A relative one such as "sub/dir" becomes Path/sub/dir, and an
    // absolute one is used as given.
    if (workdir.empty()) spec.Dir = Path;
    else if (!workdir.starts_with('/')) spec.Dir = common::url::CleanPath(Path + "/" + workdir);
    else spec.Dir = workdir;
    // A terminal is used only when requested; if one cannot be opened, that is logged and the
    // process runs without it.
    if (ContainerAllocateTerminal()) {
        auto terminal = common::PseudoTerminal::Open();
        if (terminal) spec.Terminal = std::move(*terminal);
        else core::Logger(ctx).Debugf("Failed to setup Pty {}\n", terminal.error());
    }
    return common::RunProcess(ctx, std::move(spec), output);
}

Executor HostEnvironment::UpdateFromEnv(std::string srcPath, EnvMap* env) {
    return [srcPath = std::move(srcPath), env](const Context&) -> Status {
        // A file that cannot be read at all (missing, a directory) sets
        // nothing, nor does an empty one (what most steps leave).
        struct stat info {};
        // stat follows links, so a link to a regular file is parsed.
        if (::stat(srcPath.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
        if (S_ISREG(info.st_mode) && info.st_size == 0) return {};
        auto file = common::FileReader::Open(srcPath);
        // A file that cannot be opened also sets nothing rather than failing the step.
        if (!file) return {};
        return ParseEnvFile(**file, *env);
    };
}

std::pair<common::Writer, common::Writer> HostEnvironment::ReplaceLogWriter(common::Writer stdOut, common::Writer) {
    // Only standard output is replaced; the second writer is ignored, and the previous StdOut is
    // returned in both places.
    auto previous = std::exchange(StdOut, std::move(stdOut));
    return {previous, previous};
}

std::string HostEnvironment::DefaultPathVariable() const { return common::LookupEnv("PATH").value_or(""); }

std::string HostEnvironment::GetQuernPath() const { return QuernPath; }

std::string HostEnvironment::GetPathVariableName() const { return "PATH"; }

bool HostEnvironment::IsEnvironmentCaseInsensitive() const { return false; }

// Joins with ":": {"/a","/b"} gives "/a:/b", and an empty list gives "".
std::string HostEnvironment::JoinPathVariable(const std::vector<std::string>& paths) const {
    std::string joined;
    for (const auto& path : paths) {
        if (&path != &paths.front()) joined += ':';
        joined += path;
    }
    return joined;
}

std::string HostEnvironment::ToContainerPath(const std::string& path) const {
    // A path that cannot be expressed relative to Workdir (one of them is
    // absolute, the other not) stands for the workspace as a whole.
    if (path.starts_with('/') != Workdir.starts_with('/')) return Path;
    // With Workdir "/w", the path "/w" maps to Path, while "/w/x" is returned as is.
    if (common::url::CleanPath(path) == common::url::CleanPath(Workdir)) return Path;
    return path;
}

std::map<std::string, std::string> HostEnvironment::GetRunnerContext(const Context&) const {
    // Maps platform names to runner-style ones: "linux" becomes "Linux", and "x86_64" and "amd64"
    // both become "X64". Names missing from the tables pass through unchanged.
    return {
        {"os", mapped(common::platform::kOS, {{"linux", "Linux"}, {"windows", "Windows"}, {"darwin", "macOS"}})},
        {"arch",
         mapped(common::platform::kArch,
                {{"amd64", "X64"}, {"x86_64", "X64"}, {"386", "X86"}, {"aarch64", "ARM64"}, {"arm64", "ARM64"}})},
        {"temp", TmpDir},
        {"tool_cache", ToolCache},
    };
}

}  // namespace quern::host
