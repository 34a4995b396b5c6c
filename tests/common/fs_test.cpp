/*
 * Tests the file helpers. WriteFileAtomic replaces a file's content and mode in one step and
 * leaves no temporary file beside it, whether it succeeds or fails. ReadFile and RemoveFile report
 * a missing file with the NotExist kind.
 */
#include "common/fs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace common {
namespace {

TEST(WriteFileAtomicTest, ReplacesContentWithTheModeAndLeavesNoTemporaryFile) {
    skerrow::testing::TempDir dir;
    auto path = dir.File("state.json");
    // The umask is set to a known value for the two writes and restored afterwards. The file ends
    // with the second write's mode, 0600, not the first's.
    auto old = ::umask(022);
    ASSERT_TRUE(WriteFileAtomic(path, "first", 0664));
    ASSERT_TRUE(WriteFileAtomic(path, "second", 0600));
    ::umask(old);
    EXPECT_EQ(dir.Read("state.json"), "second");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A single entry in the directory shows that no temporary file was left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(WriteFileAtomicTest, AFailedReplaceLeavesWhatWasThereAndNoTemporaryFile) {
    skerrow::testing::TempDir dir;
    // A directory cannot be replaced by a file: the rename fails.
    std::filesystem::create_directory(dir.Path() / "state.json");
    dir.Write("state.json/keep", "old");
    auto status = WriteFileAtomic(dir.File("state.json"), "new", 0644);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Contains("rename"));
    EXPECT_EQ(dir.Read("state.json/keep"), "old");
    // Only the directory remains, so the temporary file was removed after the rename failed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    // When the parent directory does not exist, the write fails.
    EXPECT_FALSE(WriteFileAtomic(dir.File("missing/dir/x"), "y", 0644));
}

TEST(FileTest, ReadAndRemoveReportMissingFilesByKind) {
    skerrow::testing::TempDir dir;
    auto read = ReadFile(dir.File("none"));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Is(ErrorKind::NotExist));
    auto removed = RemoveFile(dir.File("none"));
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().Is(ErrorKind::NotExist));
}

}  // namespace
}  // namespace common
