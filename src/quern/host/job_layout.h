// The directories of one job on the host, and the environment that uses them.
#pragma once

#include <memory>
#include <string>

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
};

// Makes the job directory with "quern", "hostexecutor" and "tmp" in it
// (0777 before the process mask) and returns the environment on them; its
// Remove deletes the whole job directory.
common::Result<std::shared_ptr<HostEnvironment>> NewHostEnvironment(const JobLayout& layout);

}  // namespace quern::host
