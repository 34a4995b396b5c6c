#include "joblog/log_buffer.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace skerrow::joblog
