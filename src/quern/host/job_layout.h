// The directories of one job on the host, and the environment that uses them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/io.h"
#include "quern/host/host_environment.h"

namespace quern::host {

struct JobLayout {
    // The engine's cache directory; "tool_cache" below it is shared by jobs.
    std::string CacheDir;
    // The job's directory: as configured (a relative name goes below
    // CacheDir), or, when empty, 16 random hexadecimal digits below CacheDir.
    std::string JobDir;
    // The host directory that the configuration names as the workspace.
    std::string Workdir;
    // Where process output goes.
    common::Writer StdOut;
    // The job removes its directory at its end whatever its result. A
    // directory of a random name then holds a lock for as long as the
    // environment lives, so that RemoveStaleJobDirectories can tell one that
    // a crash left behind.
    bool AutoRemove = false;
};

// Makes the job directory with "quern", "hostexecutor" and "tmp" in it,
// each readable by its owner only (0700; a configured job directory that
// exists keeps its mode), and returns the environment on them; its Remove
// deletes the whole job directory.
common::Result<std::shared_ptr<HostEnvironment>> NewHostEnvironment(const JobLayout& layout);

// What RemoveStaleJobDirectories did.
struct StaleJobDirectories {
    std::vector<std::string> Removed;
    std::vector<common::Error> Failures;  // directories that could not be removed
};

// Removes the job directories below cacheDir that an environment made with
// AutoRemove and a random name left behind without removing them (its
// process ended first): those of this user whose lock no process holds.
// Nothing else is touched: directories without the lock, of other names or
// owners, or whose job still runs in any process.
StaleJobDirectories RemoveStaleJobDirectories(const std::string& cacheDir);

}  // namespace quern::host
