/*
 * Reads one file out of an execution environment: the environment hands back a tar stream for a
 * path, and libarchive, fed through TarSource, yields the bytes of the archive's first entry.
 * readContainerFile only fetches the stream, and readFirstTarEntry does all the parsing.
 */
#include "quern/runner/step/container_file.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "quern/host/tar_source.h"

namespace quern::runner {

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

}  // namespace

common::Result<std::string> readContainerFile(const common::Context& ctx, host::Container& container,
                                              const std::string& path) {
    auto tar = container.GetContainerArchive(ctx, path);
    if (!tar) return common::Fail(tar.error());
    return readFirstTarEntry(**tar);
}

common::Result<std::string> readFirstTarEntry(common::Reader& tar) {
    // The deleter frees the reader on every return path below.
    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(reader.get());
    // The empty format lets a zero-length stream open as an archive with no entries, so it ends at
    // ARCHIVE_EOF below instead of failing here.
    archive_read_support_format_empty(reader.get());
    host::TarSource source(tar);
    if (archive_read_open(reader.get(), &source, nullptr, host::TarSource::Read, nullptr) != ARCHIVE_OK) {
        return common::Fail(host::TarError(reader.get(), &source));
    }
    archive_entry* entry = nullptr;
    int result = archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) return std::string();
    // Warnings are accepted; only results below ARCHIVE_WARN fail.
    if (result < ARCHIVE_WARN) return common::Fail(host::TarError(reader.get(), &source));
    std::string contents;
    char block[64 * 1024];
    for (;;) {
        auto n = archive_read_data(reader.get(), block, sizeof block);
        if (n < 0) return common::Fail(host::TarError(reader.get(), &source));
        // A read of zero bytes ends the first entry; any later entries are never read.
        if (n == 0) return contents;
        contents.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace quern::runner
