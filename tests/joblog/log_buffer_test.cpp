#include "joblog/log_buffer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace skerrow::joblog {
namespace {

// The whole text of a buffer or a slice, read through a reader in small
// pieces (across the file's end and into memory).
template <class Text>
std::string text(const Text& source) {
    auto reader = source.NewReader();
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

// A slice is the text from its offset up to when it was taken, read from
// the file and a copy of memory, whatever the buffer does after it: more
// text, spills, a clear.
TEST(LogBufferTest, SlicesKeepTheirTextWhateverFollows) {
    testing::TempDir dir;
    LogBuffer buffer(dir.Path().string(), 64);
    std::string all;
    auto append = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            auto line = fmt::format("line {}\n", i);
            buffer.Append(line);
            all += line;
        }
    };
    struct Taken {
        std::size_t from;
        std::string want;
        LogSlice slice;
    };
    std::vector<Taken> taken;
    auto take = [&](std::size_t from) {
        EXPECT_EQ(buffer.End(), all.size());
        taken.push_back({from, all.substr(from), buffer.Slice(from)});
    };
    take(0);  // empty
    append(0, 3);
    take(0);  // all in memory
    append(3, 40);
    take(0);               // the file and memory
    take(20);              // from inside the file
    take(all.size() - 3);  // from inside memory
    take(all.size());      // empty, at the end
    append(40, 80);
    buffer.Clear();
    append(80, 90);
    for (const auto& t : taken) {
        SCOPED_TRACE(t.from);
        EXPECT_EQ(t.slice.Size(), t.want.size());
        EXPECT_EQ(text(t.slice), t.want);
        EXPECT_EQ(text(t.slice), t.want);  // and again
    }
    EXPECT_EQ(text(buffer), all.substr(all.find("line 80\n")));
}

// Without a file, a slice that began in the dropped text says so.
TEST(LogBufferTest, ASliceOfDroppedTextStartsWithANote) {
    testing::TempDir dir;
    LogBuffer buffer((dir.Path() / "missing").string(), 8, 100);
    for (int i = 0; i < 5; ++i) buffer.Append(fmt::format("first {}\n", i));
    auto from = buffer.End();
    std::string step;
    for (int i = 0; i < 40; ++i) {
        auto line = fmt::format("step {}\n", i);
        buffer.Append(line);
        step += line;
    }
    auto sliced = text(buffer.Slice(from));
    auto noteEnd = sliced.find('\n');
    ASSERT_NE(noteEnd, std::string::npos);
    auto rest = sliced.substr(noteEnd + 1);
    EXPECT_TRUE(step.ends_with(rest));
    EXPECT_EQ(sliced.substr(0, noteEnd + 1),
              fmt::format("[{} bytes of this log were dropped: it could not be written to disk]\n",
                          step.size() - rest.size()));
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
