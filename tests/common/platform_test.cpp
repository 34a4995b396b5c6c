/*
 * Compares the platform constants fixed at build time with what uname reports for the running
 * machine.
 */
#include "common/platform.h"

#include <sys/utsname.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/strings.h"

namespace common {
namespace {

// The names fixed at build time must name the machine the tests run on.
TEST(PlatformTest, NamesTheRunningSystem) {
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    EXPECT_EQ(ToLower(host.sysname), platform::kOS);
    // Kernel machine names map to Go-style architecture names; an unlisted machine fails the
    // assertion below, which prints its name.
    const std::map<std::string, std::string> archNames = {{"x86_64", "amd64"},
                                                          {"amd64", "amd64"},
                                                          {"aarch64", "arm64"},
                                                          {"arm64", "arm64"}};
    const auto arch = archNames.find(host.machine);
    ASSERT_NE(arch, archNames.end()) << host.machine;
    EXPECT_EQ(arch->second, platform::kArch);
    // The description is a fixed prefix followed by os/arch.
    EXPECT_EQ(platform::kOSDescription, "skerrow " + ToLower(host.sysname) + "/" + arch->second);
}

}  // namespace
}  // namespace common
