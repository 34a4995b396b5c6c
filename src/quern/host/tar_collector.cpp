/*
 * Writes one file per call into a libarchive tar writer. It builds the header from the stat data,
 * replaces the path and ownership, then streams the contents in 64 KiB chunks.
 */
#include "quern/host/tar_collector.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>

#include "common/url.h"

namespace quern::host {

common::Status TarCollector::WriteFile(const std::string& name, const struct stat& info, const std::string& linkName,
                                       common::Reader* contents) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_copy_stat(entry.get(), &info);
    auto path = DstDir.empty() ? name : common::url::CleanPath(DstDir + "/" + name);
    archive_entry_set_pathname(entry.get(), path.c_str());
    // The stat owner is replaced, so every entry gets the same UID and GID.
    archive_entry_set_uid(entry.get(), UID);
    archive_entry_set_gid(entry.get(), GID);
    if (!linkName.empty()) {
        archive_entry_set_symlink(entry.get(), linkName.c_str());
        // A symlink entry carries only its target, so the size is forced to 0 whatever the stat
        // said.
        archive_entry_set_size(entry.get(), 0);
    }
    // ARCHIVE_WARN itself is tolerated; only worse results fail.
    if (archive_write_header(TarWriter, entry.get()) < ARCHIVE_WARN) {
        return common::Fail(common::Errorf("archive/tar: {}: {}", name, archive_error_string(TarWriter)));
    }
    if (contents == nullptr) return {};
    char buffer[64 * 1024];
    for (;;) {
        auto n = contents->Read(buffer);
        if (!n) return common::Fail(n.error());
        if (*n == 0) return {};
        if (archive_write_data(TarWriter, buffer, *n) < 0) {
            return common::Fail(common::Errorf("archive/tar: {}: {}", name, archive_error_string(TarWriter)));
        }
    }
}

}  // namespace quern::host
