/*
 * Packs an action into an in-memory gzip-compressed tar, either by walking a directory with
 * libarchive or by running git on a repository. For a directory, readTree collects regular files,
 * symbolic links and directories with their lstat modes, sorted by name. That one list feeds both
 * sha1Hex and the archive writer, so the sha names exactly the packed contents. For git, rev-parse
 * gives the commit, and git archive writes the tarball to a temporary file that is read back and
 * removed.
 */
#include "devservice/state/action_tarball.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/fs.h"
#include "common/process.h"

namespace skerrow::devservice {

namespace {

namespace fs = std::filesystem;
using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;
using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

// The libarchive write callback: appends each compressed block to the std::string passed as client
// data and reports the whole block as written.
la_ssize_t appendToString(archive*, void* data, const void* block, size_t size) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(block), size);
    return static_cast<la_ssize_t>(size);
}

common::Error archiveError(archive* a) {
    const char* text = archive_error_string(a);
    return common::Error(text != nullptr ? text : "tar archive error");
}

struct TreeFile {
    std::string name;  // relative, "/"-separated
    mode_t mode = 0;
    std::string content;  // a link's target for a link
};

// The iterator does not follow directory links and lstat describes a link itself, so a link is
// packed as a link, not as its target.
common::Result<std::vector<TreeFile>> readTree(const std::string& dir) {
    std::vector<TreeFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    if (ec) return common::Fail(common::Errorf("read {}: {}", dir, ec.message()));
    for (; it != end; it.increment(ec)) {
        if (ec) return common::Fail(common::Errorf("read {}: {}", dir, ec.message()));
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0)
            return common::Fail(common::PathError("lstat", it->path().string(), errno));
        TreeFile file{fs::relative(it->path(), dir).generic_string(), info.st_mode, {}};
        if (S_ISLNK(info.st_mode)) {
            file.content = fs::read_symlink(it->path(), ec).string();
            if (ec) return common::Fail(common::Errorf("readlink {}: {}", it->path().string(), ec.message()));
        } else if (S_ISREG(info.st_mode)) {
            auto content = common::ReadFile(it->path().string());
            if (!content) return common::Fail(content.error());
            file.content = std::move(*content);
        } else if (!S_ISDIR(info.st_mode)) {
            continue;
        }
        files.push_back(std::move(file));
    }
    // Sorting makes the order independent of iteration order and puts each directory before its
    // entries, since its name is a prefix of theirs.
    std::ranges::sort(files, {}, &TreeFile::name);
    return files;
}

// Each file adds a header of name, octal mode and content length, then its content. For a file "x"
// of mode 0100644 holding "hi", the header is "x\n100644\n2\n". The result has two hex digits per
// digest byte.
std::string sha1Hex(const std::vector<TreeFile>& files) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr);
    for (const auto& file : files) {
        auto head = fmt::format("{}\n{:o}\n{}\n", file.name, file.mode, file.content.size());
        EVP_DigestUpdate(digest.get(), head.data(), head.size());
        EVP_DigestUpdate(digest.get(), file.content.data(), file.content.size());
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &size);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", sum[i]);
    return hex;
}

// The environment git runs with: this process's search path and home.
std::vector<std::string> gitEnvironment() {
    // GIT_CONFIG_NOSYSTEM keeps git from reading the system-wide configuration; only PATH and HOME
    // are passed through from this process.
    std::vector<std::string> env{"GIT_CONFIG_NOSYSTEM=1"};
    for (const char* name : {"PATH", "HOME"}) {
        if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
    }
    return env;
}

common::Result<std::string> git(const std::string& repository, std::vector<std::string> args) {
    // git is started through /usr/bin/env so that it is found on the PATH passed in the
    // environment; -C makes it work in repository.
    args.insert(args.begin(), {"env", "git", "-C", repository});
    std::string output;
    auto status = common::RunProcess(common::Context::Background(),
                                     common::ProcessSpec{.Path = "/usr/bin/env",
                                                         .Args = std::move(args),
                                                         .Env = gitEnvironment(),
                                                         .Dir = {},
                                                         .Terminal = std::nullopt,
                                                         .Input = -1,
                                                         .KillGrace = std::chrono::milliseconds(2000),
                                                         .Started = {}},
                                     [&output](std::string_view bytes) -> common::Status {
                                         output.append(bytes);
                                         return {};
                                     });
    if (!status)
        return common::Fail(common::Error::Wrap(fmt::format("git in {}: {}", repository, output), status.error()));
    return output;
}

}  // namespace

common::Result<PackedAction> PackDirectory(const std::string& dir, const std::string& owner, const std::string& repo) {
    auto files = readTree(dir);
    if (!files) return common::Fail(files.error());
    // The sha is computed before any writing because the top folder's name contains it.
    PackedAction packed{sha1Hex(*files), {}};
    const auto top = fmt::format("{}-{}-{}/", owner, repo, packed.Sha);

    ArchivePtr writer(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
    if (archive_write_open2(writer.get(), &packed.Tarball, nullptr, appendToString, nullptr, nullptr) != ARCHIVE_OK) {
        return common::Fail(archiveError(writer.get()));
    }
    auto add = [&](const std::string& name, mode_t mode, const std::string& content) -> common::Status {
        EntryPtr entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_mode(entry.get(), mode);
        // Links carry their target and regular files their size; directories get neither, and only
        // regular files have data written after the header.
        if (S_ISLNK(mode)) archive_entry_set_symlink(entry.get(), content.c_str());
        if (S_ISREG(mode)) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return common::Fail(archiveError(writer.get()));
        if (S_ISREG(mode) && archive_write_data(writer.get(), content.data(), content.size()) !=
                                 static_cast<la_ssize_t>(content.size())) {
            return common::Fail(archiveError(writer.get()));
        }
        return {};
    };
    // The top folder comes first, with mode 0755, so every later entry sits below it.
    if (auto status = add(top, S_IFDIR | 0755, {}); !status) return common::Fail(status.error());
    for (const auto& file : *files) {
        // Directory entries end in "/", for example "o-r-<sha>/lib/" for a directory lib.
        auto name = top + file.name + (S_ISDIR(file.mode) ? "/" : "");
        if (auto status = add(name, file.mode, file.content); !status) return common::Fail(status.error());
    }
    // Closing flushes the gzip trailer; until then packed.Tarball is incomplete.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return common::Fail(archiveError(writer.get()));
    return packed;
}

common::Result<PackedAction> PackGitCommit(const std::string& repository, const std::string& ref,
                                           const std::string& owner, const std::string& repo) {
    // A ref starting with "-" is refused here, and --end-of-options below also keeps git from
    // reading the ref as an option.
    if (ref.starts_with('-')) return common::Fail(common::Errorf("not a git reference: {}", ref));
    // "^{commit}" peels a tag to the commit it names, and --verify makes git fail unless it
    // resolves to a single object.
    auto sha = git(repository, {"rev-parse", "--verify", "--end-of-options", ref + "^{commit}"});
    if (!sha) return common::Fail(sha.error());
    PackedAction packed{std::string(sha->substr(0, sha->find('\n'))), {}};
    // Into a file: the output of a process is text to RunProcess.
    std::string file = (fs::temp_directory_path() / "devservice-action-XXXXXX").string();
    // mkstemp creates a fresh, unique file and writes its name into the string in place, replacing
    // XXXXXX.
    int fd = ::mkstemp(file.data());
    if (fd < 0) return common::Fail(common::PathError("create", file, errno));
    ::close(fd);
    auto archived = git(repository, {"archive", "--format=tar.gz", "--output=" + file,
                                     fmt::format("--prefix={}-{}-{}/", owner, repo, packed.Sha), packed.Sha});
    // The file is read and removed before either result is checked, so it is removed whether git
    // succeeded or not.
    auto tarball = common::ReadFile(file);
    ::unlink(file.c_str());
    if (!archived) return common::Fail(archived.error());
    if (!tarball) return common::Fail(tarball.error());
    packed.Tarball = std::move(*tarball);
    return packed;
}

}  // namespace skerrow::devservice
