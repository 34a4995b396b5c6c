/*
 * Writes the entries of a copy (regular files, symbolic links and hard links) below the
 * collector's DstDir. WriteFile turns a name into relative elements, opens or makes each parent
 * directory through descriptors without following links, and then creates the leaf relative to the
 * last descriptor. With Confine set, a symbolic link's target is resolved against the links
 * already on disk and must stay below DstDir, and setuid and setgid bits are dropped. Every
 * refusal names the entry quoted.
 */
#include "quern/host/copy_collector.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fs.h"
#include "common/strings.h"
#include "common/unique_fd.h"

namespace quern::host {

using common::Fail;
using common::Result;
using common::Status;
using common::UniqueFd;

namespace {

common::Error refuse(const std::string& name, std::string_view why) {
    return common::Errorf("refusing to write {}: {}", common::Quote(name), why);
}

// The elements of a relative name; absolute names and ".." are refused.
Result<std::vector<std::string>> nameElements(const std::string& name) {
    if (name.starts_with('/')) return Fail(refuse(name, "the name is absolute"));
    std::vector<std::string> elements;
    for (auto& element : common::SplitString(name, "/")) {
        if (element == "..") return Fail(refuse(name, "the name leads out of the destination"));
        // Empty and "." elements are dropped, so "a//./b/" gives a and b.
        if (!element.empty() && element != ".") elements.push_back(std::move(element));
    }
    // A name made only of slashes or dots, such as "./", is refused.
    if (elements.empty()) return Fail(refuse(name, "the name is empty"));
    return elements;
}

std::string joined(std::span<const std::string> elements) {
    std::string path;
    for (const auto& element : elements) path += (path.empty() ? "" : "/") + element;
    return path;
}

// The directory of elements below root, made when missing (0777 before the
// process mask) and reached without following any link.
Result<UniqueFd> openDirectory(const std::string& root, std::span<const std::string> elements, const std::string& name,
                               bool create) {
    // The root itself may be a link; only elements below it are opened without following.
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Fail(common::PathError("open", root, errno));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        // EEXIST is tolerated so existing directories are reused; a non-directory of that name
        // then fails in the openat below.
        if (create && ::mkdirat(dir.Get(), element.c_str(), 0777) != 0 && errno != EEXIST) {
            return Fail(common::PathError("mkdir", root + "/" + joined(elements.first(i + 1)), errno));
        }
        UniqueFd next(::openat(dir.Get(), element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // O_NOFOLLOW on a link gives ELOOP or EMLINK, and a regular file gives ENOTDIR; these
            // become refusals rather than plain path errors.
            if (errno == ELOOP || errno == EMLINK || errno == ENOTDIR) {
                auto reached = joined(elements.first(i + 1));
                return Fail(refuse(name, fmt::format("{} is a link or not a directory", reached)));
            }
            return Fail(common::PathError("open", root + "/" + joined(elements.first(i + 1)), errno));
        }
        dir = std::move(next);
    }
    return dir;
}

// Follows a link's target from the directory at (real directories below
// root) the way the system will, through the links root already holds, and
// fails unless it stays below root. A ".." after a name that root does not
// hold as a directory yet is refused too: what that name will become is not
// known.
Status checkLinkTarget(const std::string& root, std::vector<std::string> at, const std::string& target,
                       const std::string& name) {
    // Counts links passed; each link's target is spliced into the queue, so a loop of links ends
    // here.
    constexpr int kMaxLinks = 40;  // as the system's own limit on links in a path
    auto outside = [&] { return refuse(name, fmt::format("its link target {} is outside the destination", target)); };
    std::deque<std::string> pending;
    // Pushes in reverse so the text's elements come out in their own order ahead of the rest, e.g.
    // pending c with link text x/y becomes x, y, c.
    auto prepend = [&pending](const std::string& text) {
        auto elements = common::SplitString(text, "/");
        for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
            if (!it->empty() && *it != ".") pending.push_front(std::move(*it));
        }
    };
    if (target.starts_with('/')) return Fail(outside());
    prepend(target);
    bool known = true;  // every element of at is a directory root holds
    int links = 0;
    while (!pending.empty()) {
        auto element = std::move(pending.front());
        pending.pop_front();
        if (element == "..") {
            // ".." with nothing left in at climbs above root, e.g. target ../f from a link placed
            // directly in root.
            if (at.empty()) return Fail(outside());
            if (!known) {
                return Fail(refuse(name, fmt::format("its link target {} leads up from {}, which is not yet there",
                                                     target, common::Quote(joined(at)))));
            }
            at.pop_back();
            continue;
        }
        struct stat info {};
        if (known) {
            // While known, at holds only real directories, so the path from root is reopened for
            // each element.
            auto dir = openDirectory(root, at, name, false);
            if (!dir) return Fail(dir.error());
            if (::fstatat(dir->Get(), element.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                // A missing element means nothing below it can be looked up; later elements are
                // taken as written.
                if (errno != ENOENT && errno != ENOTDIR) return Fail(common::PathError("lstat", element, errno));
                known = false;
            } else if (S_ISLNK(info.st_mode)) {
                if (++links > kMaxLinks) return Fail(refuse(name, "its link target passes too many links"));
                std::string text(PATH_MAX, '\0');
                auto length = ::readlinkat(dir->Get(), element.c_str(), text.data(), text.size());
                if (length < 0) return Fail(common::PathError("readlink", element, errno));
                text.resize(static_cast<std::size_t>(length));
                if (text.starts_with('/')) return Fail(outside());
                prepend(text);
                // The link's own element is not pushed: its target replaces it and resolves from
                // the same at.
                continue;
            } else if (!S_ISDIR(info.st_mode)) {
                known = false;
            }
        }
        at.push_back(std::move(element));
    }
    // The target resolves below root, and its final elements may not exist yet, e.g. from parent
    // a, ../b/c with no b ends at b/c.
    return {};
}

Status copyContents(int fd, const std::string& path, common::Reader& contents) {
    char buffer[64 * 1024];
    for (;;) {
        auto n = contents.Read(buffer);
        if (!n) return Fail(n.error());
        if (*n == 0) return {};
        std::string_view rest(buffer, *n);
        while (!rest.empty()) {
            auto written = ::write(fd, rest.data(), rest.size());
            // A short write leaves the remainder in rest for the next pass; EINTR retries the same
            // write.
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return Fail(common::PathError("write", path, errno));
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
}

}  // namespace

Status CopyCollector::WriteFile(const std::string& name, const struct stat& info, const std::string& linkName,
                                common::Reader* contents) {
    auto elements = nameElements(name);
    if (!elements) return Fail(elements.error());
    // nameElements never returns an empty list, so the leaf always exists and parents may be
    // empty.
    std::span<const std::string> parents(elements->data(), elements->size() - 1);
    const std::string& leaf = elements->back();
    std::string dest = DstDir + "/" + joined(*elements);

    std::error_code made;
    // The error is ignored here; openDirectory reports it if DstDir still cannot be opened.
    std::filesystem::create_directories(DstDir, made);
    auto dir = openDirectory(DstDir, parents, name, true);
    if (!dir) return Fail(dir.error());

    // A link name with a non-link mode is taken as a hard link below.
    if (!linkName.empty() && S_ISLNK(info.st_mode)) {
        if (Confine) {
            // Relative targets resolve from the new link's parent directory, so the check starts
            // there.
            auto checked = checkLinkTarget(DstDir, std::vector<std::string>(parents.begin(), parents.end()), linkName,
                                           name);
            if (!checked) return checked;
        }
        int result;
        while ((result = ::symlinkat(linkName.c_str(), dir->Get(), leaf.c_str())) != 0 && errno == EINTR) {
        }
        if (result != 0) return Fail(common::PathError("symlink " + linkName, dest, errno));
        return {};
    }
    if (!linkName.empty()) {
        // The hard link's source is a name relative to DstDir under the same rules, and its parent
        // directories must already exist.
        auto target = nameElements(linkName);
        if (!target) return Fail(refuse(name, fmt::format("its link target {} is outside the destination", linkName)));
        auto targetDir = openDirectory(DstDir, std::span<const std::string>(target->data(), target->size() - 1), name,
                                       false);
        if (!targetDir) return Fail(targetDir.error());
        if (::linkat(targetDir->Get(), target->back().c_str(), dir->Get(), leaf.c_str(), 0) != 0) {
            return Fail(common::PathError("link " + linkName, dest, errno));
        }
        return {};
    }
    // Under Confine the mask 01777 keeps permission and sticky bits but drops setuid and setgid;
    // the process mask still applies on creation.
    mode_t mode = info.st_mode & (Confine ? 01777 : 07777);
    // An existing regular file is truncated and rewritten, while an existing link at the leaf
    // makes the open fail.
    UniqueFd file(::openat(dir->Get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) {
        // O_NOFOLLOW on a link fails with ELOOP on Linux and EMLINK on FreeBSD.
        if (errno == ELOOP || errno == EMLINK) return Fail(refuse(name, "it is a symbolic link"));
        return Fail(common::PathError("open", dest, errno));
    }
    // Without contents the file is left empty.
    if (contents == nullptr) return {};
    return copyContents(file.Get(), dest, *contents);
}

}  // namespace quern::host
