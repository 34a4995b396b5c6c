// Operator output: plain text on standard output, flushed at once so that a
// supervisor or a pipe sees each message when it happens.
#pragma once

#include <cstdio>

#include <fmt/core.h>

namespace common {

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(stdout, format, std::forward<Args>(args)...);
    std::fflush(stdout);
}

}  // namespace common
