// How each platform names the running program's file: Linux reads the
// /proc/self/exe link, FreeBSD asks sysctl(3). The one place that tells the
// platforms apart for it; only executable_path.cpp includes it.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>

#ifdef __FreeBSD__
#include <sys/sysctl.h>
#include <sys/types.h>
#else
#include <unistd.h>
#endif

namespace common::platform {

// The path, or an empty string with errno set.
inline std::string executablePath() {
#ifdef __FreeBSD__
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
    char buffer[PATH_MAX];
    size_t size = sizeof buffer;
    if (::sysctl(mib, 4, buffer, &size, nullptr, 0) != 0) return {};
    return std::string(buffer);
#else
    char buffer[PATH_MAX];
    auto size = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (size < 0) return {};
    if (static_cast<std::size_t>(size) == sizeof buffer) {
        errno = ENAMETOOLONG;
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(size));
#endif
}

}  // namespace common::platform
