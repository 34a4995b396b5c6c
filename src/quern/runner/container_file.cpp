/*
 * Reads one file out of a container as text. The container gives the path as a tar stream,
 * archiveSource feeds that stream to libarchive block by block, and the data of the first entry is
 * gathered into a string. When the stream itself fails, archiveError reports the stream's own
 * error ahead of libarchive's message.
 */
#include "quern/runner/container_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <optional>
#include <vector>

namespace quern::runner {

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// Feeds libarchive from a Reader and keeps the Reader's own error.
struct archiveSource {
    explicit archiveSource(common::Reader& from) : reader(from) {}

    common::Reader& reader;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    std::optional<common::Error> error;

    static la_ssize_t Read(archive* a, void* data, const void** block) {
        auto* source = static_cast<archiveSource*>(data);
        // Each call refills the same buffer, so the block given to libarchive is valid only until
        // the next Read. A count of zero ends the archive.
        auto n = source->reader.Read(source->buffer);
        if (!n) {
            source->error = n.error();
            archive_set_error(a, EIO, "%s", n.error().Message().c_str());
            return -1;
        }
        *block = source->buffer.data();
        return static_cast<la_ssize_t>(*n);
    }
};

common::Error archiveError(archive* a, const archiveSource& source) {
    if (source.error) return *source.error;
    const char* text = archive_error_string(a);
    return common::Error(text != nullptr ? text : "tar archive error");
}

}  // namespace

common::Result<std::string> readContainerFile(const common::Context& ctx, host::Container& container,
                                              const std::string& path) {
    auto tar = container.GetContainerArchive(ctx, path);
    if (!tar) return common::Fail(tar.error());
    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(reader.get());
    // Accepting the empty format lets a stream with no entries reach ARCHIVE_EOF below and give an
    // empty string instead of an error.
    archive_read_support_format_empty(reader.get());
    archiveSource source(**tar);
    if (archive_read_open(reader.get(), &source, nullptr, archiveSource::Read, nullptr) != ARCHIVE_OK) {
        return common::Fail(archiveError(reader.get(), source));
    }
    archive_entry* entry = nullptr;
    int result = archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) return std::string();
    // Warnings are accepted. Only codes below ARCHIVE_WARN, that is ARCHIVE_FAILED and
    // ARCHIVE_FATAL, fail the read.
    if (result < ARCHIVE_WARN) return common::Fail(archiveError(reader.get(), source));
    std::string contents;
    char block[64 * 1024];
    for (;;) {
        auto n = archive_read_data(reader.get(), block, sizeof block);
        if (n < 0) return common::Fail(archiveError(reader.get(), source));
        // Only the first entry is read; any later entries in the archive are ignored.
        if (n == 0) return contents;
        contents.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace quern::runner
