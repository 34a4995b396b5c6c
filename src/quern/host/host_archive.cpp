// The file and archive operations of HostEnvironment: directory copies, tar
// streams in, tar archives out.
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "common/fs.h"
#include "common/url.h"
#include "quern/core/call_context.h"
#include "quern/host/copy_collector.h"
#include "quern/host/file_collector.h"
#include "quern/host/host_environment.h"
#include "quern/host/tar_collector.h"
#include "quern/host/tar_source.h"

namespace quern::host {

using common::Context;
using common::Fail;
using common::Status;

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// Go's filepath.Dir: everything before the last "/", cleaned; "." without one.
std::string parentDir(const std::string& path) {
    // The slash stays in the text given to CleanPath, so for "/a" it receives "/" rather than an
    // empty string.
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return common::url::CleanPath(path.substr(0, slash + 1));
}

// Expects a cleaned path: "a/b/c" gives "c", and a name without "/" comes back whole.
std::string baseName(const std::string& cleanPath) {
    auto slash = cleanPath.rfind('/');
    return slash == std::string::npos ? cleanPath : cleanPath.substr(slash + 1);
}

// The contents of the current entry of an archive being read.
class EntryReader : public common::Reader {
public:
    explicit EntryReader(archive* a) : archive_(a) {}
    // A return of 0 at the entry's end serves as the reader's end of data; negative values become
    // the archive's error.
    common::Result<std::size_t> Read(std::span<char> buffer) override {
        auto n = archive_read_data(archive_, buffer.data(), buffer.size());
        if (n < 0) return Fail(TarError(archive_));
        return static_cast<std::size_t>(n);
    }

private:
    archive* archive_;
};

// This is a libarchive write callback. It appends each block to the string given as client data
// and reports the block as fully written.
la_ssize_t appendToString(archive*, void* data, const void* block, size_t size) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(block), size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

// Returns a deferred step; nothing is read or written until the executor runs.
core::Executor HostEnvironment::CopyDir(std::string destPath, std::string srcPath, bool useGitIgnore) {
    return [destPath = std::move(destPath), srcPath = std::move(srcPath), useGitIgnore](const Context& ctx) -> Status {
        auto logger = core::Logger(ctx);
        // The source directory's own name stays in the copied names, unless
        // the source ends in "/" (then its contents land in destPath).
        auto prefix = parentDir(srcPath);
        // For srcPath "/w/repo" the prefix is "/w/", so names begin with "repo/". For "/w/repo/",
        // parentDir yields "/w/repo" and the prefix becomes "/w/repo/".
        if (!prefix.ends_with('/')) prefix += '/';
        logger.Debugf("Stripping prefix:{} src:{}", prefix, srcPath);
        std::optional<core::GitIgnorer> ignorer;
        if (useGitIgnore) {
            auto loaded = core::GitIgnorer::Load(srcPath);
            // If the ignore rules fail to load, that is only logged and the copy goes on with
            // nothing ignored.
            if (loaded) ignorer = std::move(*loaded);
            else logger.Debugf("Error loading .gitignore: {}", loaded.error());
        }
        CopyCollector handler;
        handler.DstDir = destPath;
        // The ignorer lives in this call's frame and outlives Collect, the only user of the
        // pointer.
        FileCollector collector{
            .Ignorer = ignorer ? &*ignorer : nullptr,
            .SrcPath = srcPath,
            .SrcPrefix = prefix,
            .Handler = &handler,
        };
        return collector.Collect(ctx);
    };
}

Status HostEnvironment::CopyTarStream(const Context& ctx, const std::string& destPath, common::Reader& tarStream) {
    std::error_code failed;
    // The destination is cleared first, so the stream replaces earlier contents rather than
    // merging with them; a missing destPath is not an error for remove_all.
    std::filesystem::remove_all(destPath, failed);
    if (failed) return Fail(common::PathError("remove", destPath, failed.value()));

    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(reader.get());
    // Empty input counts as an archive with no entries, and gzip-compressed streams are decoded.
    archive_read_support_format_empty(reader.get());
    archive_read_support_filter_gzip(reader.get());
    TarSource source(tarStream);
    if (archive_read_open(reader.get(), &source, nullptr, TarSource::Read, nullptr) != ARCHIVE_OK) {
        return Fail(TarError(reader.get(), &source));
    }
    // The archive comes from outside: nothing may land outside destPath.
    CopyCollector handler;
    handler.DstDir = destPath;
    handler.Confine = true;
    for (;;) {
        archive_entry* entry = nullptr;
        int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF) return {};
        // Results of ARCHIVE_WARN or better go on; only worse ones fail.
        if (result < ARCHIVE_WARN) return Fail(TarError(reader.get(), &source));
        // Directory entries are never handed to the handler.
        if (archive_entry_filetype(entry) == AE_IFDIR) continue;
        if (ctx.Done()) return Fail(common::Error("copyTarStream has been cancelled", common::ErrorKind::Cancelled));
        const char* name = archive_entry_pathname(entry);
        const char* symlink = archive_entry_symlink(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        // A symbolic link's target is used before a hard link's, and only symbolic links get no
        // contents reader.
        std::string linkName = symlink != nullptr ? symlink : hardlink != nullptr ? hardlink : "";
        EntryReader contents(reader.get());
        auto status = handler.WriteFile(name != nullptr ? name : "", *archive_entry_stat(entry), linkName,
                                        symlink != nullptr ? nullptr : &contents);
        if (!status) return status;
    }
}

common::Result<std::unique_ptr<common::Reader>> HostEnvironment::GetContainerArchive(const Context& ctx,
                                                                                     const std::string& srcPath) {
    auto path = common::url::CleanPath(srcPath);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Fail(common::PathError("lstat", path, errno));

    std::string bytes;
    // The whole archive is built in bytes in memory and returned as one StringReader, so memory
    // grows with the size of what is archived.
    ArchivePtr writer(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    // With one byte in the last block, the final block is not padded out to the record size.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open2(writer.get(), &bytes, nullptr, appendToString, nullptr, nullptr) != ARCHIVE_OK) {
        return Fail(TarError(writer.get()));
    }
    TarCollector handler;
    handler.TarWriter = writer.get();
    Status collected;
    // A directory is walked with its own path as prefix, so names are relative to it and it gets
    // no entry itself. A link or a file becomes one entry named by its last element.
    if (S_ISDIR(info.st_mode)) {
        FileCollector collector{
            .SrcPath = path,
            .SrcPrefix = path.ends_with('/') ? path : path + "/",
            .Handler = &handler,
        };
        collected = collector.Collect(ctx);
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code failed;
        auto target = std::filesystem::read_symlink(path, failed);
        if (failed) return Fail(common::PathError("readlink", path, failed.value()));
        collected = handler.WriteFile(baseName(path), info, target.string(), nullptr);
    } else {
        auto file = common::FileReader::Open(path);
        if (!file) return Fail(file.error());
        collected = handler.WriteFile(baseName(path), info, "", file->get());
    }
    if (!collected) return Fail(collected.error());
    // Closing writes the trailer through appendToString, so bytes is complete only after this.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return Fail(TarError(writer.get()));
    return std::unique_ptr<common::Reader>(std::make_unique<common::StringReader>(std::move(bytes)));
}

}  // namespace quern::host
