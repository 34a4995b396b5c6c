// A file handler that writes each file into a tar archive.
#pragma once

#include <cstdint>
#include <string>

#include "quern/host/file_collector.h"

struct archive;

namespace quern::host {

struct TarCollector : FileHandler {
    // The archive being written (libarchive, opened for writing).
    archive* TarWriter = nullptr;
    std::int64_t UID = 0;
    std::int64_t GID = 0;
    // Put in front of every entry name.
    std::string DstDir;

    common::Status WriteFile(const std::string& name, const struct stat& info, const std::string& linkName,
                             common::Reader* contents) override;
};

}  // namespace quern::host
