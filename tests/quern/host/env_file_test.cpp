/*
 * Tests ParseEnvFile, which reads "KEY=value" lines and "KEY<<DELIM" multi-line blocks from a
 * Reader into an EnvMap, and HostEnvironment::UpdateFromEnv, which applies such a file to an
 * existing map. The parsing cases go through TrickleReader, so lines split across reads must give
 * the same result as whole ones. The error cases check that the parser stops at the first bad line
 * but keeps every entry it parsed before that line.
 */
#include "quern/host/env_file.h"

#include <gtest/gtest.h>

#include "quern/host/host_environment.h"
#include "support/temp_dir.h"

namespace quern::host {
namespace {

using common::StringReader;

// Hands out its data in pieces of a few bytes, so that lines span reads.
class TrickleReader : public common::Reader {
public:
    explicit TrickleReader(std::string data) : data_(std::move(data)) {}
    common::Result<std::size_t> Read(std::span<char> buffer) override {
        // Each read returns at most three bytes and never more than what is left, so "A=1\n"
        // arrives as "A=1", then "\n", then 0, and the 0 is the end of input.
        auto n = std::min<std::size_t>({buffer.size(), 3, data_.size() - offset_});
        data_.copy(buffer.data(), n, offset_);
        offset_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t offset_ = 0;
};

TEST(EnvFileTest, ParsesBothLineForms) {
    const struct {
        std::string file;
        EnvMap env;
    } cases[] = {
        {"A=1\nB=x=y\n", {{"A", "1"}, {"B", "x=y"}}},
        {"C<<EOF\nline1\nline2\nEOF\n", {{"C", "line1\nline2"}}},
        {"D<<E=F\nv\nE=F\n", {{"D", "v"}}},  // "<<" before "=": a delimiter
        {"A=B<<C\n", {{"A", "B<<C"}}},       // "=" first: a plain value
        {"E<<END\nEND\n", {{"E", ""}}},
        {"F<<END\n\nx\n\nEND\n", {{"F", "\nx\n"}}},  // empty lines stay in the value
        {"G= spaced \r\nH<<X\r\nv\r\nX\r\n", {{"G", " spaced "}, {"H", "v"}}},
        {"\xEF\xBB\xBFI=1\nJ=2", {{"I", "1"}, {"J", "2"}}},  // byte-order mark, no final line feed
        {"K=1\nK=2\n", {{"K", "2"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EnvMap env;
        TrickleReader reader(c.file);
        // Each case starts from an empty map so that the expected map lists every key the file
        // set; the "K" case shows that a later line for the same key overwrites the earlier one.
        auto status = ParseEnvFile(reader, env);
        EXPECT_TRUE(status) << c.file << ": " << status.error().Message();
        EXPECT_EQ(env, c.env) << c.file;
    }
}

TEST(EnvFileTest, ReportsBadLinesAndKeepsWhatCameBefore) {
    const struct {
        std::string file;
        std::string error;
        EnvMap env;
    } cases[] = {
        {"A=1\nC<<EOF\nline1\n", "invalid format delimiter 'EOF' not found before end of file", {{"A", "1"}}},
        {"A=1\n\nB=2\n", "invalid format '', expected a line with '=' or '<<'", {{"A", "1"}}},
        {"just text\n", "invalid format 'just text', expected a line with '=' or '<<'", {}},
    };
    for (const auto& c : cases) {
        EnvMap env;
        StringReader reader(c.file);
        auto status = ParseEnvFile(reader, env);
        ASSERT_FALSE(status) << c.file;
        EXPECT_EQ(status.error().Message(), c.error);
        EXPECT_EQ(env, c.env);
    }
}

TEST(EnvFileTest, ReadsLongLinesUpToTheLimit) {
    // 8 << 20 is 8 MiB, so both a one-line value and a block body of that size must be read whole
    // under the default line limit.
    std::string big(8 << 20, 'v');
    EnvMap env;
    StringReader reader("BIG=" + big + "\nML<<X\n" + big + "\nX\n");
    ASSERT_TRUE(ParseEnvFile(reader, env));
    EXPECT_EQ(env["BIG"], big);
    EXPECT_EQ(env["ML"], big);

    StringReader tooLong("A=" + std::string(100, 'x') + "\n");
    // The third argument lowers the line limit to 64 bytes, and the 102 bytes of "A=" plus 100 'x'
    // exceed it.
    auto status = ParseEnvFile(tooLong, env, 64);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "environment file line too long");
}

TEST(EnvFileTest, UpdateFromEnvLeavesTheMapAloneWhenTheFileIsMissing) {
    skerrow::testing::TempDir dir;
    auto host = std::make_shared<HostEnvironment>();
    EnvMap env{{"KEEP", "1"}};
    // UpdateFromEnv returns a function that takes the Context and does the work. A missing file
    // and a directory both succeed and change nothing.
    EXPECT_TRUE(host->UpdateFromEnv(dir.File("missing"), &env)(common::Context::Background()));
    EXPECT_TRUE(host->UpdateFromEnv(dir.Path().string(), &env)(common::Context::Background()));
    EXPECT_EQ(env, (EnvMap{{"KEEP", "1"}}));

    // Entries from the file are merged in, and a key that is already in the map takes the file's
    // value.
    dir.Write("env", "NEW=2\nKEEP=3\n");
    EXPECT_TRUE(host->UpdateFromEnv(dir.File("env"), &env)(common::Context::Background()));
    EXPECT_EQ(env, (EnvMap{{"KEEP", "3"}, {"NEW", "2"}}));
}

}  // namespace
}  // namespace quern::host
