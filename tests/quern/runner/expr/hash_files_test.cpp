#include "quern/runner/expr/hash_files.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "support/temp_dir.h"

namespace quern::runner {
namespace {

namespace fs = std::filesystem;
using common::Context;

std::string sha256(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// The documented digest of files with these contents, in this order.
std::string expected(const std::vector<std::string>& contents) {
    if (contents.empty()) return "";
    std::string digests;
    for (const auto& content : contents) digests += sha256(content);
    std::string hex;
    for (unsigned char byte : sha256(digests)) hex += fmt::format("{:02x}", byte);
    return hex;
}

TEST(HashFilesTest, MatchedSetOrderAndDigest) {
    skerrow::testing::TempDir dir;
    const auto ws = dir.Path() / "ws";
    fs::create_directories(ws / "src/b");
    fs::create_directories(ws / "src/a");
    fs::create_directories(dir.Path() / "outside");
    auto write = [](const fs::path& path, const std::string& content) { std::ofstream(path) << content; };
    write(ws / "src/b/two.txt", "two");
    write(ws / "src/a/one.txt", "one");
    write(ws / "src/a/skip.log", "log");
    write(ws / "top.txt", "top");
    write(dir.Path() / "outside/far.txt", "far");
    fs::create_symlink(ws / "top.txt", ws / "src/link.txt");        // a link to a file
    fs::create_symlink(dir.Path() / "outside", ws / "src/outdir");  // a link to a directory
    fs::create_symlink(ws / "missing", ws / "src/broken.txt");      // a broken link

    const struct {
        std::vector<std::string> args;
        std::vector<std::string> contents;
    } cases[] = {
        {{"**/none"}, {}},
        {{"src"}, {"one", "log", "two", "top"}},  // a directory takes everything below it, names in order
        {{"src/**/*.txt"}, {"one", "two", "top"}},
        {{"src\n!**/*.log"}, {"one", "two", "top"}},
        {{"src", "!src/b"}, {"one", "log", "top"}},
        {{"top.txt", "src/a/one.txt"}, {"top", "one"}},                               // in the order of the patterns
        {{"--FOLLOW-SYMBOLIC-LINKS", "src/**/*.txt"}, {"one", "two", "top", "far"}},  // found below the link
        {{"../outside/far.txt"}, {}},
        {{"# a comment\n\n  top.txt  "}, {"top"}},
    };
    for (const auto& c : cases) {
        auto digest = HashFiles(Context::Background(), ws.string(), c.args);
        ASSERT_TRUE(digest) << c.args.front() << ": " << digest.error().Message();
        EXPECT_EQ(*digest, expected(c.contents)) << c.args.front();
    }
    auto bad = HashFiles(Context::Background(), ws.string(), {"--bad", "x"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "invalid glob option --bad, available option: '--follow-symbolic-links'");
}

TEST(HashFilesTest, FollowsLinksOnlyWithTheOption) {
    skerrow::testing::TempDir dir;
    const auto ws = dir.Path();
    fs::create_directories(ws / "real");
    std::ofstream(ws / "real/f.txt") << "f";
    fs::create_symlink(ws / "real", ws / "alias");
    fs::create_symlink(ws, ws / "real/loop");  // a link back up the tree
    EXPECT_EQ(*HashFiles(Context::Background(), ws.string(), {"alias/**"}), "");
    EXPECT_EQ(*HashFiles(Context::Background(), ws.string(), {"--follow-symbolic-links", "alias/**"}), expected({"f"}));
    // Through alias and through real; the loop back up ends.
    EXPECT_EQ(*HashFiles(Context::Background(), ws.string(), {"--follow-symbolic-links", "**/f.txt"}),
              expected({"f", "f"}));
}

// Patterns with many "**" against a deep tree: each "**" may span any number
// of directories, and trying the ways one by one never ends.
TEST(HashFilesTest, ManyDoubleStarsMatchAsFewDo) {
    skerrow::testing::TempDir dir;
    const auto ws = dir.Path();
    const auto deep = ws / "a/b/c/d/e/f/g/h/i/j/k/l/m/n";
    fs::create_directories(deep);
    std::ofstream(deep / "in.txt") << "in";
    std::ofstream(deep / "out.log") << "out";
    std::string stars;
    for (int i = 0; i < 30; ++i) stars += "**/";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> contents;
    } cases[] = {
        {{stars + "in.txt"}, {"in"}},
        {{stars + "none.txt"}, {}},
        {{"**", "!" + stars + "x/" + stars + "*.log"}, {"in", "out"}},
        {{"**", "!" + stars + "n/" + stars + "*.log"}, {"in"}},
    };
    for (const auto& c : cases) {
        auto digest = HashFiles(Context::Background(), ws.string(), c.args);
        ASSERT_TRUE(digest) << c.args.back() << ": " << digest.error().Message();
        EXPECT_EQ(*digest, expected(c.contents)) << c.args.back();
    }
    // An ended context stops the walk: no digest.
    auto [ended, end] = Context::WithCancel(Context::Background());
    end();
    EXPECT_EQ(*HashFiles(ended, ws.string(), {stars + "in.txt"}), "");
}

}  // namespace
}  // namespace quern::runner
