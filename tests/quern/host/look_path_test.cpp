/*
 * Tests LookPath2, which finds a program through the PATH inside the EnvMap it is given, or checks
 * a name that contains "/" directly. SetUp builds two PATH directories: first/plain has no execute
 * bit and first/tool.d is a directory. So the search must skip both kinds of entry while keeping
 * PATH order, and the errors for a direct path must say why it was rejected.
 */
#include "quern/host/look_path.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quern::host {
namespace {

namespace fs = std::filesystem;

class LookPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.Path() / "first");
        fs::create_directories(dir.Path() / "second");
        fs::create_directories(dir.Path() / "first" / "tool.d");
        make("first/plain", fs::perms::owner_read | fs::perms::owner_write);
        make("second/plain", fs::perms::owner_all);
        // second/tool has only others_exec, but first/tool comes earlier in PATH and is the one
        // found.
        make("second/tool", fs::perms::owner_read | fs::perms::others_exec);
        make("first/tool", fs::perms::owner_all);
    }
    // The file is written first and its permissions are then set exactly, replacing whatever mode
    // it was created with.
    void make(const std::string& name, fs::perms perms) {
        dir.Write(name, "#!/bin/sh\n");
        fs::permissions(dir.Path() / name, perms);
    }
    std::string path(const std::string& name) const { return dir.File(name); }

    skerrow::testing::TempDir dir;
};

TEST_F(LookPathTest, SearchesThePathOfTheGivenEnvironmentInOrder) {
    EnvMap env{{"PATH", path("first") + ":" + path("second")}};
    const struct {
        std::string file;
        std::string found;  // empty: not found
    } cases[] = {
        {"tool", path("first/tool")},
        {"plain", path("second/plain")},  // the first has no execute bit
        {"tool.d", ""},                   // a directory
        {"missing", ""},
    };
    for (const auto& c : cases) {
        auto found = LookPath2(c.file, env);
        if (c.found.empty()) {
            ASSERT_FALSE(found) << c.file;
            EXPECT_EQ(found.error().Message(), "executable file not found in $PATH");
        } else {
            ASSERT_TRUE(found) << c.file << ": " << found.error().Message();
            EXPECT_EQ(*found, c.found);
        }
    }
    // With PATH unset or empty nothing is found, so there is no fallback to the current directory.
    EXPECT_FALSE(LookPath2("tool", EnvMap{}));
    EXPECT_FALSE(LookPath2("tool", EnvMap{{"PATH", ""}}));
}

TEST_F(LookPathTest, ANameWithASlashIsCheckedAsItIs) {
    const struct {
        std::string file;
        std::string error;  // empty: found as given
    } cases[] = {
        {path("second/tool"), ""},
        {path("first/plain"), "permission denied"},
        {path("first/tool.d"), "is a directory"},
        {path("none"), "stat " + path("none") + ": no such file or directory"},
    };
    for (const auto& c : cases) {
        // PATH points at "first", yet names containing "/" are checked on their own: a file
        // without an execute bit, a directory, and a missing file each fail with their own
        // message, and the missing file's message includes the path.
        auto found = LookPath2(c.file, EnvMap{{"PATH", path("first")}});
        if (c.error.empty()) {
            ASSERT_TRUE(found) << found.error().Message();
            EXPECT_EQ(*found, c.file);
        } else {
            ASSERT_FALSE(found) << c.file;
            EXPECT_EQ(found.error().Message(), c.error);
        }
    }
}

}  // namespace
}  // namespace quern::host
