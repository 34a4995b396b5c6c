// The operating system and architecture this build targets, named the way the
// service names them. The one place where the target platform is told apart.
#pragma once

#include <string_view>

#if defined(__FreeBSD__)
#define SKERROW_PLATFORM_OS "freebsd"
#elif defined(__linux__)
#define SKERROW_PLATFORM_OS "linux"
#else
#error "unsupported operating system: skerrow builds for FreeBSD and Linux"
#endif

#if defined(__x86_64__)
#define SKERROW_PLATFORM_ARCH "amd64"
#elif defined(__aarch64__)
#define SKERROW_PLATFORM_ARCH "arm64"
#else
#error "unsupported architecture: skerrow builds for amd64 and arm64"
#endif

namespace common::platform {

inline constexpr std::string_view kOS = SKERROW_PLATFORM_OS;
inline constexpr std::string_view kArch = SKERROW_PLATFORM_ARCH;
// The runner's OS description, "skerrow freebsd/amd64" on FreeBSD amd64.
inline constexpr std::string_view kOSDescription = "skerrow " SKERROW_PLATFORM_OS "/" SKERROW_PLATFORM_ARCH;

}  // namespace common::platform

#undef SKERROW_PLATFORM_OS
#undef SKERROW_PLATFORM_ARCH
