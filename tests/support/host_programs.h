// The host programs that engine tests run (shells, python3, node): found on
// the test process's search path, so that a test can skip, and say why, on a
// machine that lacks one.
//
//     REQUIRE_HOST_PROGRAM(bash, "bash");   // std::string bash = "/usr/bin/bash"
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace skerrow::testing {

// The full path of the first executable file named name in PATH.
inline std::optional<std::string> FindHostProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (true) {
        auto end = dirs.find(':');
        std::string dir(dirs.substr(0, end));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + std::string(name);
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(end + 1);
    }
}

}  // namespace skerrow::testing

// Declares `std::string var` holding the program's path, or skips the test.
#define REQUIRE_HOST_PROGRAM(var, name)                                                              \
    auto var##Found = ::skerrow::testing::FindHostProgram(name);                                     \
    if (!var##Found) GTEST_SKIP() << "host program " << (name) << " is not installed (not in PATH)"; \
    const std::string var = *var##Found
