// The execution environment of a job's steps: where processes start, files
// are copied in and out, and paths and variables are spelled. The engine
// talks only to these interfaces; HostEnvironment is the implementation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/io.h"
#include "quern/core/executor.h"

namespace quern::host {

using EnvMap = std::map<std::string, std::string>;

// One file to write: Name is relative to the destination and may contain
// directories.
struct FileEntry {
    std::string Name;
    std::uint32_t Mode = 0644;
    std::string Body;
};

enum class Health { Starting = 0, Healthy = 1, Unhealthy = 2 };

// The operations every environment offers. Those that do work return an
// executor that does it when run. An executor that refers to the
// environment keeps it alive.
class Container {
public:
    virtual ~Container() = default;

    virtual core::Executor Close() = 0;
    virtual core::Executor Copy(std::string destPath, std::vector<FileEntry> files) = 0;
    virtual core::Executor CopyDir(std::string destPath, std::string srcPath, bool useGitIgnore) = 0;
    virtual common::Status CopyTarStream(const common::Context& ctx, const std::string& destPath,
                                         common::Reader& tarStream) = 0;
    virtual core::Executor Create(std::vector<std::string> capAdd, std::vector<std::string> capDrop) = 0;
    // command[0] is the program; user is not used on the host.
    virtual core::Executor Exec(std::vector<std::string> command, EnvMap env, std::string user,
                                std::string workdir) = 0;
    // A tar archive of the file, link or directory at srcPath.
    virtual common::Result<std::unique_ptr<common::Reader>> GetContainerArchive(const common::Context& ctx,
                                                                                const std::string& srcPath) = 0;
    virtual Health GetHealth(const common::Context& ctx) = 0;
    virtual core::Executor Pull(bool forcePull) = 0;
    virtual core::Executor Remove() = 0;
    // Sets new writers for the processes' output and returns the previous
    // ones, which the caller puts back when done.
    virtual std::pair<common::Writer, common::Writer> ReplaceLogWriter(common::Writer stdOut,
                                                                       common::Writer stdErr) = 0;
    virtual core::Executor Start(bool attach) = 0;
    // Merges the environment file at srcPath into *env when run; *env must
    // outlive the run.
    virtual core::Executor UpdateFromEnv(std::string srcPath, EnvMap* env) = 0;
    virtual core::Executor UpdateFromImageEnv(EnvMap* env) = 0;
};

// A Container that also describes itself.
class ExecutionsEnvironment : public Container {
public:
    virtual std::string DefaultPathVariable() const = 0;
    virtual std::string GetQuernPath() const = 0;
    virtual std::string GetPathVariableName() const = 0;
    virtual std::map<std::string, std::string> GetRunnerContext(const common::Context& ctx) const = 0;
    virtual bool IsEnvironmentCaseInsensitive() const = 0;
    virtual std::string JoinPathVariable(const std::vector<std::string>& paths) const = 0;
    virtual std::string ToContainerPath(const std::string& path) const = 0;
};

}  // namespace quern::host
