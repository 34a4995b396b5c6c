#include "joblog/log_buffer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace skerrow::joblog {
namespace {

// The whole text, read through a reader in small pieces (across the file's
// end and into memory).
std::string text(const LogBuffer& buffer) {
    auto reader = buffer.NewReader();
    EXPECT_TRUE(reader);
    std::string out;
    char piece[5];
    for (;;) {
        auto n = (*reader)->Read(piece);
        EXPECT_TRUE(n);
        if (!n || *n == 0) return out;
        out.append(piece, *n);
    }
}

TEST(LogBufferTest, KeepsEveryByteInOrderAcrossTheSpill) {
    testing::TempDir dir;
    struct Case {
        std::string name;
        std::string directory;
    };
    const std::vector<Case> cases{{"spills into the directory", dir.Path().string()},
                                  {"no such directory: stays in memory", (dir.Path() / "missing").string()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogBuffer buffer(c.directory, 8);
        std::string want;
        for (int i = 0; i < 50; ++i) {
            std::string piece = "line " + std::to_string(i) + std::string(i % 7, '\0') + "\n";
            buffer.Append(piece);
            want += piece;
        }
        EXPECT_EQ(buffer.Size(), want.size());
        EXPECT_EQ(text(buffer), want);
        // The file has no name: nothing is left in the directory.
        if (std::filesystem::exists(c.directory)) {
            EXPECT_TRUE(std::filesystem::is_empty(c.directory));
        }

        buffer.Clear();
        EXPECT_TRUE(buffer.Empty());
        EXPECT_EQ(text(buffer), "");
        buffer.Append("after\n");
        buffer.Append("the clear\n");
        EXPECT_EQ(text(buffer), "after\nthe clear\n");
    }
}

// Without a file (a full disk, no temporary directory) memory stays bounded:
// the oldest lines go, and a note says how much went.
TEST(LogBufferTest, WithoutAFileTheOldestLinesGoWithANote) {
    testing::TempDir dir;
    LogBuffer buffer((dir.Path() / "missing").string(), 8, 1000);
    std::string all;
    for (int i = 0; i < 500; ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        buffer.Append(line);
        all += line;
    }
    EXPECT_LE(buffer.Size(), 1000u);
    auto kept = text(buffer);
    EXPECT_EQ(kept.size(), buffer.Size());
    auto noteEnd = kept.find('\n');
    ASSERT_NE(noteEnd, std::string::npos);
    auto rest = kept.substr(noteEnd + 1);
    // The newest lines are kept whole, and the note counts exactly what went.
    EXPECT_TRUE(all.ends_with(rest));
    EXPECT_TRUE(rest.starts_with("line "));
    EXPECT_EQ(kept.substr(0, noteEnd + 1),
              fmt::format("[{} bytes of this log were dropped: it could not be written to disk]\n",
                          all.size() - rest.size()));
    EXPECT_TRUE(rest.ends_with("line 499\n"));
}

}  // namespace
}  // namespace skerrow::joblog
