#include "quern/runner/expr/hash_files.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <fnmatch.h>
#include <openssl/evp.h>

#include "common/strings.h"

namespace quern::runner {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFollowOption = "--follow-symbolic-links";

struct Pattern {
    std::vector<std::string> segments;  // of the absolute pattern
    bool exclude = false;
};

std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> segments;
    for (auto& segment : common::SplitString(path, "/")) {
        if (!segment.empty() && segment != ".") segments.push_back(std::move(segment));
    }
    return segments;
}

bool hasGlob(std::string_view segment) { return segment.find_first_of("*?[") != std::string_view::npos; }

// Whether the pattern matches the path or one of its ancestors, false when
// ctx ends first. A table over (pattern segment, path segment) positions,
// filled from the back, holds whether the rest of the pattern matches the
// rest of the path: each position is decided once, so the cost grows with
// the product of the two lengths whatever the number of "**".
bool matches(const common::Context& ctx, const std::vector<std::string>& pattern,
             const std::vector<std::string>& path) {
    const std::size_t width = path.size() + 1;
    // rest[p * width + i]: pattern from segment p matches path from segment i.
    std::vector<char> rest((pattern.size() + 1) * width, 0);
    for (std::size_t i = 0; i < width; ++i) rest[pattern.size() * width + i] = 1;  // everything below a match
    for (std::size_t p = pattern.size(); p-- > 0;) {
        if (ctx.Done()) return false;
        const bool any = pattern[p] == "**";
        for (std::size_t i = width; i-- > 0;) {
            const bool more = i < path.size();
            if (any) {
                // "**" spans no segment, or one more.
                rest[p * width + i] = rest[(p + 1) * width + i] || (more && rest[p * width + i + 1]);
            } else {
                rest[p * width + i] = more && rest[(p + 1) * width + i + 1] &&
                                      ::fnmatch(pattern[p].c_str(), path[i].c_str(), 0) == 0;
            }
        }
    }
    return rest[0] != 0;
}

// Included when the last pattern that matches includes it.
bool included(const common::Context& ctx, const std::vector<Pattern>& patterns, const std::vector<std::string>& path) {
    bool result = false;
    for (const auto& pattern : patterns) {
        if (matches(ctx, pattern.segments, path)) result = !pattern.exclude;
    }
    return result;
}

class Hasher {
public:
    Hasher() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Hasher() { EVP_MD_CTX_free(ctx_); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void Update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    std::array<unsigned char, 32> Final() {
        std::array<unsigned char, 32> digest{};
        EVP_DigestFinal_ex(ctx_, digest.data(), nullptr);
        return digest;
    }

private:
    EVP_MD_CTX* ctx_;
};

class Walk {
public:
    Walk(const common::Context& ctx, std::vector<Pattern> patterns, std::string workspace, bool follow)
        : ctx_(ctx), patterns_(std::move(patterns)), workspace_(std::move(workspace)), follow_(follow) {}

    // Walks below root; false when ctx ended.
    bool Visit(const fs::path& root) {
        if (ctx_.Done()) return false;
        std::error_code error;
        auto status = follow_ ? fs::status(root, error) : fs::symlink_status(root, error);
        if (error || !fs::exists(status)) return true;  // missing, or a broken link
        if (fs::is_directory(status)) {
            // A link back up to a directory being walked is a cycle.
            auto canonical = fs::canonical(root, error).string();
            if (error || !walking_.insert(canonical).second) return true;
            std::vector<fs::path> children;
            for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
                children.push_back(it->path());
            }
            std::sort(children.begin(), children.end());
            bool done = true;
            for (const auto& child : children) {
                if (!Visit(child)) {
                    done = false;
                    break;
                }
            }
            walking_.erase(canonical);
            return done;
        }
        if (fs::is_symlink(status)) {
            // Not followed: a link to a file is hashed through it, a link to
            // a directory is no file; a broken one is passed by.
            auto target = fs::status(root, error);
            if (error || !fs::is_regular_file(target)) return true;
        } else if (!fs::is_regular_file(status)) {
            return true;
        }
        auto path = root.string();
        if (!path.starts_with(workspace_ + "/") || !included(ctx_, patterns_, splitPath(path))) return true;
        if (ctx_.Done()) return false;
        if (!hashed_.insert(path).second) return true;
        return hashFile(path);
    }

    std::string Digest() {
        if (count_ == 0) return "";
        auto digest = outer_.Final();
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (auto byte : digest) {
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
        return text;
    }

private:
    // Adds the file's digest; false when ctx ended while it was read.
    bool hashFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return true;
        Hasher file;
        std::array<char, 64 * 1024> buffer;
        while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
            if (ctx_.Done()) return false;
            file.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
        auto digest = file.Final();
        outer_.Update(digest.data(), digest.size());
        ++count_;
        return true;
    }

    const common::Context& ctx_;
    std::vector<Pattern> patterns_;
    std::string workspace_;
    bool follow_;
    std::set<std::string> hashed_;
    std::set<std::string> walking_;  // the directories being walked
    Hasher outer_;
    std::size_t count_ = 0;
};

}  // namespace

common::Result<std::string> HashFiles(const common::Context& ctx, const std::string& workspace,
                                      const std::vector<std::string>& args) {
    auto [limited, cancel] = common::Context::WithTimeout(ctx, std::chrono::seconds(60));
    bool follow = false;
    std::size_t first = 0;
    if (!args.empty() && args.front().starts_with("--")) {
        if (!common::EqualFold(args.front(), kFollowOption)) {
            cancel();
            return common::Fail(common::Errorf("invalid glob option {}, available option: '{}'", args.front(),
                                               kFollowOption));
        }
        follow = true;
        first = 1;
    }
    const std::string root = fs::path(workspace).lexically_normal().string();
    std::vector<Pattern> patterns;
    std::vector<fs::path> searchRoots;
    for (std::size_t i = first; i < args.size(); ++i) {
        for (const auto& rawLine : common::SplitString(args[i], "\n")) {
            auto line = std::string(common::TrimSpace(rawLine));
            if (line.empty() || line.starts_with("#")) continue;
            Pattern pattern;
            if (line.starts_with("!")) {
                pattern.exclude = true;
                line.erase(0, 1);
            }
            auto absolute = line.starts_with("/") ? line : root + "/" + line;
            pattern.segments = splitPath(fs::path(absolute).lexically_normal().string());
            if (!pattern.exclude) {
                fs::path search("/");
                for (const auto& segment : pattern.segments) {
                    if (hasGlob(segment)) break;
                    search /= segment;
                }
                searchRoots.push_back(search);
            }
            patterns.push_back(std::move(pattern));
        }
    }
    Walk walk(limited, std::move(patterns), root, follow);
    for (const auto& search : searchRoots) {
        if (!walk.Visit(search)) {
            cancel();
            return std::string();
        }
    }
    cancel();
    return walk.Digest();
}

std::function<common::Result<expr::Value>(const std::vector<std::string>&)> hashFilesFunction(
    const common::Context& ctx, std::string workspace) {
    return
        [ctx, workspace = std::move(workspace)](const std::vector<std::string>& args) -> common::Result<expr::Value> {
            auto digest = HashFiles(ctx, workspace, args);
            if (!digest) return common::Fail(digest.error());
            return expr::Value(*digest);
        };
}

}  // namespace quern::runner
