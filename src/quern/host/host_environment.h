// The execution environment that runs a job's steps directly on this
// machine, in a directory tree of the job's own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/uuid.h"

#include "quern/host/container.h"

namespace quern::host {

// Whether processes get a pseudo-terminal: at first whether this process's
// standard output is a terminal; the run command sets it from its option.
bool ContainerAllocateTerminal();
void SetContainerAllocateTerminal(bool allocate);

// Create with std::make_shared: the executors it hands out keep it alive.
class HostEnvironment : public ExecutionsEnvironment, public std::enable_shared_from_this<HostEnvironment> {
public:
    // The job's working area: every process's default working directory.
    std::string Path;
    // The job's temporary directory (the runner context's "temp").
    std::string TmpDir;
    // The tool cache shared by jobs (the runner context's "tool_cache").
    std::string ToolCache;
    // The host directory that stands for the workspace (ToContainerPath).
    std::string Workdir;
    // The engine's per-job files: event payload, environment files, scripts.
    std::string QuernPath;
    // Extra clean-up run by Remove, if set.
    std::function<void()> CleanUp;
    // Where all process output goes. Steps run one at a time, so no lock
    // guards it.
    common::Writer StdOut;
    // Every process Exec starts carries it in kTrackingVariable (whatever
    // the given environment says), and so do the processes they start
    // unless they change it: EndJobProcesses finds them by it.
    const std::string TrackingID = "quern_" + common::NewUUID();

    // Ends every process that the processes Exec started left running
    // (EndLeftoverProcesses over their process groups and TrackingID), and
    // logs each. Close and Remove do it first.
    void EndJobProcesses(const common::Context& ctx);

    // Ends the job's processes (EndJobProcesses).
    core::Executor Close() override;
    core::Executor Copy(std::string destPath, std::vector<FileEntry> files) override;
    core::Executor CopyDir(std::string destPath, std::string srcPath, bool useGitIgnore) override;
    // Deletes destPath, then unpacks the archive into it. Entries that would
    // land outside destPath are refused.
    common::Status CopyTarStream(const common::Context& ctx, const std::string& destPath,
                                 common::Reader& tarStream) override;
    core::Executor Create(std::vector<std::string> capAdd, std::vector<std::string> capDrop) override;
    // Fails with "this step has been cancelled: <error>" when the context
    // ended the process.
    core::Executor Exec(std::vector<std::string> command, EnvMap env, std::string user, std::string workdir) override;
    // Exec; the command-line text has no use on this platform.
    core::Executor ExecWithCmdLine(std::vector<std::string> command, std::string cmdLine, EnvMap env, std::string user,
                                   std::string workdir);
    common::Result<std::unique_ptr<common::Reader>> GetContainerArchive(const common::Context& ctx,
                                                                        const std::string& srcPath) override;
    Health GetHealth(const common::Context& ctx) override;
    core::Executor Pull(bool forcePull) override;
    // Ends the job's processes (EndJobProcesses), runs CleanUp and deletes
    // Path.
    core::Executor Remove() override;
    std::pair<common::Writer, common::Writer> ReplaceLogWriter(common::Writer stdOut, common::Writer stdErr) override;
    core::Executor Start(bool attach) override;
    // A missing or unreadable file leaves *env unchanged and is no error.
    core::Executor UpdateFromEnv(std::string srcPath, EnvMap* env) override;
    core::Executor UpdateFromImageEnv(EnvMap* env) override;

    std::string DefaultPathVariable() const override;
    std::string GetQuernPath() const override;
    std::string GetPathVariableName() const override;
    std::map<std::string, std::string> GetRunnerContext(const common::Context& ctx) const override;
    bool IsEnvironmentCaseInsensitive() const override;
    std::string JoinPathVariable(const std::vector<std::string>& paths) const override;
    std::string ToContainerPath(const std::string& path) const override;

private:
    std::mutex groupsMu_;
    std::vector<pid_t> groups_;  // guarded by groupsMu_; of the processes Exec started

    common::Status exec(const common::Context& ctx, const std::vector<std::string>& command, const EnvMap& env,
                        const std::string& workdir);
};

}  // namespace quern::host
