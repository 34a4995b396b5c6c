/*
 * Tests LockFile, which takes an exclusive lock on a path and waits while another holder has it.
 * The lock is held by the returned value and let go by calling Reset on it, which the waiting
 * thread relies on.
 */
#include "common/file_lock.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace common {
namespace {

// The second taker waits until the first lets go; a waiter whose context
// ends gives up with the context's error; the file is private.
TEST(FileLockTest, OneHolderAtATime) {
    skerrow::testing::TempDir dir;
    const auto path = (dir.Path() / "repo.lock").string();
    auto first = LockFile(Context::Background(), path);
    ASSERT_TRUE(first) << first.error().Message();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the permission bits are compared, and 0600 lets the owner alone read and write the lock
    // file.
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    // The context ends after 120 ms. Since first still holds the lock, the second call waits that
    // long and then returns DeadlineExceeded.
    auto [cancelled, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(120));
    auto refused = LockFile(cancelled, path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Kind(), ErrorKind::DeadlineExceeded) << refused.error().Message();

    std::atomic<bool> taken = false;
    std::thread waiter([&] {
        auto second = LockFile(Context::Background(), path);
        taken = static_cast<bool>(second);
    });
    // The 100 ms pause gives the waiter time to block, so taken still being false shows that it is
    // waiting. It can only turn true after Reset lets the first lock go.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken);
    first->Reset();
    waiter.join();
    EXPECT_TRUE(taken);

    // When the directory does not exist the lock cannot be taken, and the error names the path.
    auto missing = LockFile(Context::Background(), (dir.Path() / "no/such/dir/x.lock").string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Contains("no/such/dir/x.lock")) << missing.error().Message();
}

}  // namespace
}  // namespace common
