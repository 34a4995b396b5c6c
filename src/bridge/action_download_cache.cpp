/*
 * Downloads action tarballs into a cache directory and streams them back to the engine as plain
 * tar archives re-rooted at an include prefix. Fetch asks the subclass's resolve for a commit, a
 * tarball URL and a token. FetchAction then downloads into a temporary file, renamed to
 * owner.repo.commit.tar only once complete, and the path is recorded in mapping_ under cacheDir
 * "@" commit. GetTarArchive needs an earlier Fetch with the same key: it looks the path up and
 * hands a TarballStreamer to a PipeReader, which rewrites entry names through TarballEntryName.
 * mapping_ and delete_ are shared between calls and guarded by mu_.
 */
#include "bridge/action_download_cache.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "common/fs.h"
#include "common/pipe_reader.h"
#include "common/scope_exit.h"
#include "common/strings.h"
#include "common/unique_fd.h"
#include "common/url.h"
#include "common/uuid.h"
#include "quern/core/call_context.h"

namespace skerrow::bridge {

using common::Context;
using common::Error;
using common::Fail;
using common::Status;

namespace {

// Set on the download client by NewActionDownloadClient, replacing the system client's redirect
// limit.
constexpr int kMaxDownloadRedirects = 10;
// The largest tarball downloaded (it is written to disk as it arrives).
constexpr std::size_t kMaxTarball = 512 * 1024 * 1024;
// Sent as the User-Agent header of every tarball request.
constexpr std::string_view kUserAgent = "skerrow/1.0.0";
// Block size of the libarchive reader and size of the copy buffer for entry data: 64 KiB.
constexpr std::size_t kTarBlock = 64 * 1024;
// A download's temporary file not written to for this long was left by a
// run that ended mid-download (a download writes as its bytes arrive).
constexpr auto kStaleDownload = std::chrono::hours(1);
// Placed between the cache file name and mkstemp's six random characters. It is also the marker
// removeStaleDownloads looks for anywhere in a file name.
constexpr std::string_view kDownloadSuffix = ".download-";

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;
using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

// libarchive may have no message for the error, hence the fallback text; what names the step that
// failed.
Error archiveError(archive* a, std::string_view what) {
    const char* text = archive_error_string(a);
    return Error(fmt::format("{}: {}", what, text != nullptr ? text : "tar archive error"));
}

// write may take fewer bytes than asked, so the loop drops what was written and retries the rest:
// 100 bytes with a first write of 60 leave 40 for the next call. A signal interruption is retried,
// and any other error fails with path in the message.
Status writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(common::PathError("write", path, errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Removes the temporary files of downloads into cacheDir that were left
// behind (a run killed mid-download). Best effort: a file that cannot be
// read or removed stays.
void removeStaleDownloads(const std::string& cacheDir) {
    namespace fs = std::filesystem;
    // The error_code overloads keep this from throwing. A directory that cannot be listed stops
    // the loop, and an error on one file skips only that file.
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(cacheDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().find(kDownloadSuffix) == std::string::npos) continue;
        std::error_code fileEc;
        auto written = fs::last_write_time(it->path(), fileEc);
        // Only a regular file whose last write is more than an hour old is removed, so a download
        // that is still being written elsewhere stays.
        if (!fileEc && it->is_regular_file(fileEc) && now - written > kStaleDownload) fs::remove(it->path(), fileEc);
    }
}

// The tarball at path as a tar stream named by TarballEntryName.
class TarballStreamer {
public:
    // path is the gzip tarball in the cache; prefix is the cleaned include prefix, "." for
    // everything.
    TarballStreamer(Context ctx, std::string path, std::string prefix)
        : ctx_(std::move(ctx)), path_(std::move(path)), prefix_(std::move(prefix)) {}

    // Reads the gzip tar at path_ entry by entry and writes each kept entry, renamed, into a
    // pax-restricted tar whose bytes reach write through onWrite. write is held by pointer, so it
    // must outlive the call. Cancellation is checked before each header, and a read error removes
    // the cached file.
    Status Stream(const common::Writer& write) {
        write_ = &write;
        ArchivePtr reader(archive_read_new(), archive_read_free);
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
        if (archive_read_open_filename(reader.get(), path_.c_str(), kTarBlock) != ARCHIVE_OK) {
            return readFailure(reader.get());
        }
        ArchivePtr writer(archive_write_new(), archive_write_free);
        archive_write_set_format_pax_restricted(writer.get());
        // A value of one means the final block is not padded out to the full block size.
        archive_write_set_bytes_in_last_block(writer.get(), 1);
        // this is the client data handed back to onWrite. No open, close or free callbacks are
        // given, because the output goes straight to write_, which the writer does not own.
        if (archive_write_open2(writer.get(), this, nullptr, &TarballStreamer::onWrite, nullptr, nullptr) !=
            ARCHIVE_OK) {
            return Fail(archiveError(writer.get(), "start the archive"));
        }
        std::vector<char> buffer(kTarBlock);
        for (;;) {
            if (ctx_.Done()) return Fail(ctx_.Err());
            archive_entry* entry = nullptr;
            int next = archive_read_next_header(reader.get(), &entry);
            if (next == ARCHIVE_EOF) break;
            // Warnings pass; only results below ARCHIVE_WARN (failed or fatal) end the stream.
            if (next < ARCHIVE_WARN) return readFailure(reader.get());
            const char* raw = archive_entry_pathname(entry);
            // An entry without a path name is treated as "", which has no "/" and is dropped, as
            // are entries outside the prefix.
            auto name = TarballEntryName(raw != nullptr ? raw : "", prefix_);
            if (!name) continue;
            // The clone carries the original entry's metadata; only its name, and a hard link's
            // target, are replaced.
            EntryPtr out(archive_entry_clone(entry), archive_entry_free);
            archive_entry_copy_pathname(out.get(), name->c_str());
            // A hard link names its target inside the tarball like any entry.
            if (const char* link = archive_entry_hardlink(entry)) {
                // A target outside the prefix keeps the name the clone copied from the original.
                if (auto target = TarballEntryName(link, prefix_))
                    archive_entry_copy_hardlink(out.get(), target->c_str());
            }
            if (archive_write_header(writer.get(), out.get()) != ARCHIVE_OK) return writeFailure(writer.get());
            for (;;) {
                // Data is copied in chunks of at most kTarBlock. A count of 0 ends the entry, and
                // a negative count is a read failure.
                auto n = archive_read_data(reader.get(), buffer.data(), buffer.size());
                if (n < 0) return readFailure(reader.get());
                if (n == 0) break;
                // A short write counts as a failure; when the caller's writer caused it,
                // writeFailure reports that writer's error.
                if (archive_write_data(writer.get(), buffer.data(), static_cast<std::size_t>(n)) != n) {
                    return writeFailure(writer.get());
                }
            }
        }
        // Closing writes the end-of-archive blocks through onWrite, so it can still fail on the
        // caller's writer.
        if (archive_write_close(writer.get()) != ARCHIVE_OK) return writeFailure(writer.get());
        return {};
    }

private:
    // libarchive's write callback; self is the streamer passed to archive_write_open2. The whole
    // block goes to the writer. On failure the writer's error is saved for writeFailure, and -1
    // makes libarchive fail the write.
    static la_ssize_t onWrite(archive*, void* self, const void* block, size_t size) {
        auto* streamer = static_cast<TarballStreamer*>(self);
        auto written = (*streamer->write_)(std::string_view(static_cast<const char*>(block), size));
        if (!written) {
            streamer->writeError_ = written.error();
            return -1;
        }
        return static_cast<la_ssize_t>(size);
    }

    // A tarball that cannot be read goes: the next job downloads it again
    // rather than failing the same way.
    Status readFailure(archive* reader) const {
        auto error = archiveError(reader, "read " + path_);
        ::unlink(path_.c_str());
        return Fail(std::move(error));
    }

    Status writeFailure(archive* writer) const {
        // The caller's writer error, saved by onWrite, is preferred to libarchive's own message.
        if (writeError_) return Fail(*writeError_);
        return Fail(archiveError(writer, "write the archive"));
    }

    Context ctx_;
    std::string path_;
    std::string prefix_;
    // Not owned: set by Stream and valid only during that call.
    const common::Writer* write_ = nullptr;
    // Set by onWrite when the caller's writer fails.
    std::optional<Error> writeError_;
};

}  // namespace

common::Result<ActionName> ActionNameOfURL(std::string_view url) {
    auto parsed = common::url::URL::Parse(url);
    std::vector<std::string> parts;
    if (parsed) {
        for (auto& part : common::SplitString(parsed->Path(), "/")) {
            if (!part.empty()) parts.push_back(std::move(part));
        }
    }
    if (parts.size() < 2) {
        return Fail(common::Errorf("the action URL {} does not end in an owner and a repository", url));
    }
    return ActionName{parts[parts.size() - 2], parts.back()};
}

// With prefix "sub": "top/sub/dir/a.yml" gives "dir/a.yml"; "top/subx/a.yml" is dropped because
// the character after "sub" is not "/"; "top/sub" gives "sub"; "top/sub/" leaves nothing and is
// dropped. With prefix ".", "top/a.yml" gives "a.yml" and "top/" is dropped.
std::optional<std::string> TarballEntryName(std::string_view name, std::string_view prefix) {
    auto slash = name.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto rest = name.substr(slash + 1);
    std::string_view kept;
    // The size test comes first, so rest[prefix.size()] is always in range.
    if (rest.size() > prefix.size() && rest.starts_with(prefix) && rest[prefix.size()] == '/') {
        kept = rest.substr(prefix.size() + 1);
    } else if (prefix == "." || rest == prefix) {
        kept = rest;
    } else {
        return std::nullopt;
    }
    if (kept.empty()) return std::nullopt;  // the top folder, or the prefix's own directory
    return std::string(kept);
}

std::shared_ptr<common::http::Client> NewActionDownloadClient(const common::http::Client& system) {
    // Starts from a copy of the system client's options, so only the three fields below differ.
    auto options = system.Options();
    options.MaxRedirects = kMaxDownloadRedirects;
    options.MaxResponseBody = kMaxTarball;
    options.CredentialsToFirstHostOnly = true;
    return std::make_shared<common::http::Client>(options);
}

common::Result<std::string> FetchAction(const Context& ctx, const std::string& cacheDir, const std::string& owner,
                                        const std::string& repo, const common::http::Client& client,
                                        const std::string& commit, const std::string& tarballURL,
                                        const std::string& token) {
    auto logger = quern::core::Logger(ctx);
    // For example, cacheDir "/c", owner "o", repo "r" and commit "abc" give "/c/o.r.abc.tar". That
    // name is the cache key, so a commit's tarball is downloaded once per cache directory.
    auto path = cacheDir + "/" + owner + "." + repo + "." + commit + ".tar";
    // A file that can be opened for reading counts as cached. The descriptor is only a probe and
    // closes when the if ends.
    if (common::UniqueFd cached(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); cached) {
        logger.Infof("Found cache for action {}/{} (sha:{}) from {}", owner, repo, commit, path);
        return path;
    }
    logger.Infof("Downloading action {}/{} (sha:{}) from {}", owner, repo, commit, tarballURL);
    // Runs before this download's temporary file exists, so that file is never a candidate for
    // removal.
    removeStaleDownloads(cacheDir);

    // mkstemp creates the file exclusively and replaces the trailing six X's in place, which is
    // why it gets temporary's writable buffer.
    std::string temporary = path + std::string(kDownloadSuffix) + "XXXXXX";
    common::UniqueFd file(::mkstemp(temporary.data()));  // mode 0600
    if (!file) return Fail(common::PathError("create", temporary, errno));
    bool kept = false;
    // Unlinks the temporary file on every return path until the rename succeeds and kept is set.
    common::ScopeExit removeTemporary([&] {
        if (!kept) ::unlink(temporary.c_str());
    });

    std::size_t copied = 0;
    common::http::Request request;
    request.URL = tarballURL;
    if (!token.empty()) request.Header.emplace_back("Authorization", "token " + token);
    request.Header.emplace_back("User-Agent", std::string(kUserAgent));
    request.Header.emplace_back("Accept", "*/*");
    // Called as the body arrives; copied counts every byte handed over, for the length check
    // below.
    request.BodyWriter = [&](std::string_view bytes) -> Status {
        copied += bytes.size();
        return writeAll(file.Get(), bytes, temporary);
    };
    auto response = client.Do(ctx, request);
    if (!response) return Fail(response.error());
    if (response->Status != 200) {
        return Fail(common::Errorf("failed to download action from {} response {}", tarballURL, response->Body));
    }
    // A body sent with a content encoding arrives decoded, and its declared
    // length is the encoded one: nothing to compare it with.
    auto encoding = common::http::HeaderValue(response->Header, "Content-Encoding");
    // Only an unencoded or identity body is checked. The declared value must parse completely as a
    // decimal and equal copied, so "1024" with 1000 bytes copied fails, and so does "12x".
    if (auto declared = common::http::HeaderValue(response->Header, "Content-Length");
        !declared.empty() && (encoding.empty() || common::EqualFold(encoding, "identity"))) {
        std::uint64_t length = 0;
        auto [end, failed] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
        if (failed != std::errc() || end != declared.data() + declared.size() || length != copied) {
            return Fail(common::Errorf("failed to download tar expected {}, but copied {}", declared, copied));
        }
    }
    // Flushes the data first, so the cache name never points at a file whose contents are not yet
    // on disk.
    if (::fsync(file.Get()) != 0) return Fail(common::PathError("sync", temporary, errno));
    // The temporary file sits in the same directory as the cache file, so the rename replaces the
    // name at once: readers see no file or the whole one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return Fail(common::PathError("rename", temporary, errno));
    kept = true;
    return path;
}

ActionDownloadCache::ActionDownloadCache(std::shared_ptr<protocol::VssConnection> connection,
                                         protocol::TaskOrchestrationPlanReference plan, std::string ghToken,
                                         std::shared_ptr<common::http::Client> httpClient, std::string cacheDir)
    : connection_(std::move(connection)),
      plan_(std::move(plan)),
      ghToken_(std::move(ghToken)),
      httpClient_(std::move(httpClient)),
      cacheDir_(std::move(cacheDir)) {}

common::Result<std::string> ActionDownloadCache::Fetch(const Context& ctx, const std::string& cacheDir,
                                                       const std::string& url, const std::string& ref,
                                                       const std::string&) {
    // The name is checked first, so a URL with too short a path fails without a resolve call.
    auto name = ActionNameOfURL(url);
    if (!name) return Fail(name.error());
    // Actions are fetched before their steps run too (pre stages): a
    // cancelled job stops them.
    auto [jobCtx, cancel] = quern::core::EarlyCancelContext(ctx);
    // Releases the early-cancel context on every return path.
    common::ScopeExit endJobCtx([cancel = cancel] { cancel(); });
    auto resolved = resolve(jobCtx, *name, url, ref);
    if (!resolved) return Fail(resolved.error());

    const auto& token = resolved->Token.empty() ? ghToken_ : resolved->Token;
    const bool forGood = IsFullCommitSha(resolved->ResolvedSha);
    // A reference that did not resolve to a full commit gets a fresh file on every call, so it is
    // never served from an earlier download.
    auto commit = forGood ? resolved->ResolvedSha : common::NewUUID();
    // The file goes into cacheDir_, the directory given at construction; the caller's cacheDir is
    // only part of the key below.
    auto path = FetchAction(jobCtx, cacheDir_, name->Owner, name->Repo, *httpClient_, commit, resolved->TarballURL,
                            token);
    if (!path) return Fail(path.error());
    // The lock is taken only after the download, so fetches of different actions can download at
    // the same time.
    std::lock_guard lock(mu_);
    mapping_[cacheDir + "@" + commit] = *path;
    if (!forGood) delete_.push_back(*path);
    return commit;
}

// Returns a copy, so the caller can use it while other fetches continue.
std::vector<std::string> ActionDownloadCache::DeleteList() const {
    std::lock_guard lock(mu_);
    return delete_;
}

common::Result<std::unique_ptr<common::Reader>> ActionDownloadCache::GetTarArchive(const Context& ctx,
                                                                                   const std::string& cacheDir,
                                                                                   const std::string& commit,
                                                                                   const std::string& includePrefix) {
    // An empty include prefix cleans to "" and becomes ".", which keeps every entry below the top
    // folder.
    auto cleaned = common::url::CleanPath(includePrefix);
    std::string prefix = cleaned.empty() ? std::string(".") : std::move(cleaned);
    std::string path;
    {
        // The lock covers only the lookup; streaming runs without it.
        std::lock_guard lock(mu_);
        auto found = mapping_.find(cacheDir + "@" + commit);
        if (found == mapping_.end()) {
            return Fail(common::Errorf("no action tarball was fetched for {}@{}", cacheDir, commit));
        }
        path = found->second;
    }
    // The lambda shares the streamer with the reader's task, so it lives as long as that task.
    auto streamer = std::make_shared<TarballStreamer>(ctx, std::move(path), std::move(prefix));
    return std::unique_ptr<common::Reader>(std::make_unique<common::PipeReader>(
        [streamer](const common::Writer& write) { return streamer->Stream(write); }));
}

}  // namespace skerrow::bridge
