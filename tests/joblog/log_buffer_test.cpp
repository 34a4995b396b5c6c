#include "joblog/log_buffer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace skerrow::joblog {
namespace {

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
        EXPECT_EQ(buffer.Text().value(), want);
        // The file has no name: nothing is left in the directory.
        if (std::filesystem::exists(c.directory)) {
            EXPECT_TRUE(std::filesystem::is_empty(c.directory));
        }

        buffer.Clear();
        EXPECT_TRUE(buffer.Empty());
        EXPECT_EQ(buffer.Text().value(), "");
        buffer.Append("after\n");
        buffer.Append("the clear\n");
        EXPECT_EQ(buffer.Text().value(), "after\nthe clear\n");
    }
}

}  // namespace
}  // namespace skerrow::joblog
