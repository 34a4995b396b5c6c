/*
 * Walks a source tree depth first and decides for each path, using the git index and the ignorer,
 * whether to skip it, descend into it, or hand it to the FileHandler. Collect builds a Walk rooted
 * at SrcPath. visit lstats the children in sorted order and recurses. take checks for
 * cancellation, looks the path up in the walk's index, applies ignore rules to untracked paths,
 * and starts a nested Walk for a submodule entry. Links are passed with their target and no
 * contents; regular files are wrapped in CancellableReader, so a long copy also sees cancellation
 * between reads.
 */
#include "quern/host/file_collector.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <limits.h>
#include <optional>
#include <unistd.h>

#include "common/fs.h"
#include "common/strings.h"
#include "common/url.h"

namespace quern::host {

using common::Fail;
using common::Status;

namespace {

// Both the per-path check in take and CancellableReader return this error, so every cancellation
// shows one message and the Cancelled kind.
common::Error cancelledCopy() { return common::Error("copy cancelled", common::ErrorKind::Cancelled); }

// A file's contents that stop with "copy cancelled" once the context ends.
class CancellableReader : public common::Reader {
public:
    CancellableReader(const common::Context& ctx, common::Reader& inner) : ctx_(ctx), inner_(inner) {}
    // The context is checked before each read only; a read already under way in the inner reader
    // runs to its end.
    common::Result<std::size_t> Read(std::span<char> buffer) override {
        if (ctx_.Done()) return Fail(cancelledCopy());
        return inner_.Read(buffer);
    }

private:
    const common::Context& ctx_;
    common::Reader& inner_;
};

// Returns the entry names without "." and "..", sorted so the walk order does not depend on the
// directory's own order.
common::Result<std::vector<std::string>> readDirNames(const std::string& dir) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return Fail(common::PathError("open", dir, errno));
    std::vector<std::string> names;
    // readdir returns nullptr both at the end and on an error, and only a set errno tells these
    // apart. So errno is cleared first and saved before closedir can change it.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    int errnum = errno;
    ::closedir(stream);
    if (errnum != 0) return Fail(common::PathError("readdirent", dir, errnum));
    std::sort(names.begin(), names.end());
    return names;
}

// readlink adds no terminating NUL, so the buffer is shrunk to the length it reports.
common::Result<std::string> readLink(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    auto n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Fail(common::PathError("readlink", path, errno));
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// Joins from index from onward with "/". For {"sub","a","b"} and from 1 this gives "a/b"; when
// from reaches the end the result is empty.
std::string joinElements(const std::vector<std::string>& elements, std::size_t from = 0) {
    std::string joined;
    for (auto i = from; i < elements.size(); ++i) {
        if (!joined.empty()) joined += '/';
        joined += elements[i];
    }
    return joined;
}

// One walk: of the whole tree, or of a submodule inside it.
class Walk {
public:
    // For a submodule the index is opened at SrcPath joined with the submodule's elements, so
    // later keys are relative to that root. index_ may stay empty, and then only the ignorer
    // decides.
    Walk(const FileCollector& collector, const common::Context& ctx, std::vector<std::string> submodule)
        : collector_(collector), ctx_(ctx), submodule_(std::move(submodule)) {
        auto root = submodule_.empty() ? collector_.SrcPath
                                       : common::url::CleanPath(collector_.SrcPath + "/" + joinElements(submodule_));
        index_ = core::GitIndex::Open(root);
    }

    // root must exist: if its lstat fails, the walk ends with that error.
    Status Run(const std::string& root, std::vector<std::string> elements) {
        struct stat info {};
        if (::lstat(root.c_str(), &info) != 0) return Fail(common::PathError("lstat", root, errno));
        return visit(root, info, elements);
    }

private:
    enum class Next { Descend, Skip };

    // The walk of one path; elements are its path below SrcPath.
    Status visit(const std::string& path, const struct stat& info, std::vector<std::string>& elements) {
        auto next = take(path, info, elements);
        if (!next) return Fail(next.error());
        // Only directories that take did not skip are read; lstat reports a link to a directory as
        // a link, so links are never followed.
        if (!S_ISDIR(info.st_mode) || *next == Next::Skip) return {};
        auto names = readDirNames(path);
        if (!names) return Fail(names.error());
        for (const auto& name : *names) {
            auto child = common::url::CleanPath(path + "/" + name);
            struct stat childInfo {};
            if (::lstat(child.c_str(), &childInfo) != 0) return Fail(common::PathError("lstat", child, errno));
            // The child's name is pushed and popped again even on failure, so the caller's vector
            // is restored. The first failing child stops its remaining siblings.
            elements.push_back(name);
            auto status = visit(child, childInfo, elements);
            elements.pop_back();
            if (!status) return status;
        }
        return {};
    }

    // Decides on one path and hands it to the handler when it is a file.
    common::Result<Next> take(const std::string& path, const struct stat& info,
                              const std::vector<std::string>& elements) {
        // Checked per path, so cancellation stops the walk before the next file reaches the
        // handler.
        if (ctx_.Done()) return Fail(cancelledCopy());
        bool isDir = S_ISDIR(info.st_mode);
        std::optional<std::uint32_t> entryMode;
        // The key drops the submodule's leading elements. In submodule {"lib"}, elements
        // {"lib","src","a.c"} give the key "src/a.c". A walk's own root has an empty key and is
        // never looked up.
        std::string key = joinElements(elements, submodule_.size());
        if (index_ && !key.empty()) entryMode = index_->EntryMode(key);
        // Ignore rules apply only to paths the index does not track, and the ignorer receives the
        // full elements below SrcPath.
        if (!entryMode && collector_.Ignorer != nullptr && collector_.Ignorer->Match(elements, isDir)) {
            // An ignored directory is still walked for the files of it that
            // the index tracks.
            if (isDir && index_ && index_->HasEntryBelow(key)) return Next::Descend;
            return Next::Skip;
        }
        // An entry with the submodule mode is walked by a separate Walk that reopens the index
        // there; the outer walk then skips it so it is not visited twice.
        if (entryMode && (*entryMode & 0170000) == core::kGitSubmoduleMode) {
            auto status = Walk(collector_, ctx_, elements).Run(path, elements);
            if (!status) return Fail(status.error());
            return Next::Skip;
        }
        // A path outside SrcPrefix is passed whole as its name.
        std::string name = path.starts_with(collector_.SrcPrefix) ? path.substr(collector_.SrcPrefix.size()) : path;
        // Other types (directories, devices, sockets) reach no handler; a directory only leads to
        // descent.
        if (S_ISLNK(info.st_mode)) {
            auto target = readLink(path);
            if (!target) return Fail(common::Error::Wrap(fmt::format("unable to readlink '{}'", path), target.error()));
            if (auto status = collector_.Handler->WriteFile(name, info, *target, nullptr); !status) {
                return Fail(status.error());
            }
        } else if (S_ISREG(info.st_mode)) {
            auto file = common::FileReader::Open(path);
            if (!file) return Fail(file.error());
            CancellableReader contents(ctx_, **file);
            if (auto status = collector_.Handler->WriteFile(name, info, "", &contents); !status) {
                return Fail(status.error());
            }
        }
        return Next::Descend;
    }

    const FileCollector& collector_;
    const common::Context& ctx_;
    std::vector<std::string> submodule_;
    std::optional<core::GitIndex> index_;
};

}  // namespace

Status FileCollector::Collect(const common::Context& ctx) const { return Walk(*this, ctx, {}).Run(SrcPath, {}); }

}  // namespace quern::host
