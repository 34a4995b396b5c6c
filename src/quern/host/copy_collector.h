// A file handler that copies each file into a destination directory.
#pragma once

#include <string>

#include "quern/host/file_collector.h"

namespace quern::host {

// Writes below DstDir only: names that are absolute or contain "..", and
// writing through a symbolic link (one that an earlier file placed, or one
// already in the destination), are refused.
struct CopyCollector : FileHandler {
    std::string DstDir;
    // The files come from outside (an archive): a link's target, followed
    // through the links DstDir already holds, must stay inside DstDir, and
    // set-user-ID and set-group-ID bits are dropped.
    bool Confine = false;

    // A regular file with a link name is a hard link to that (relative) name.
    common::Status WriteFile(const std::string& name, const struct stat& info, const std::string& linkName,
                             common::Reader* contents) override;
};

}  // namespace quern::host
