// How each platform lists processes and reads their environments: Linux
// reads /proc, FreeBSD asks sysctl(3). The one place that tells the
// platforms apart for the process table (process_table.h); only
// process_table.cpp includes it.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#ifdef __FreeBSD__
#include <sys/sysctl.h>
#include <sys/user.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/unique_fd.h"
#endif

namespace common::platform {

// One entry of the system's process list.
struct RawProcess {
    pid_t Pid = 0;
    pid_t Group = 0;
    uid_t User = 0;
    bool Zombie = false;
    std::string Name;
};

// The NUL-separated strings of a block (an environment), empty ones left
// out.
inline std::vector<std::string> splitNulStrings(std::string_view block) {
    std::vector<std::string> strings;
    while (!block.empty()) {
        auto end = block.find('\0');
        auto piece = block.substr(0, end);
        if (!piece.empty()) strings.emplace_back(piece);
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 1);
    }
    return strings;
}

#ifdef __FreeBSD__

inline std::vector<RawProcess> listProcesses() {
    int mib[3] = {CTL_KERN, KERN_PROC, KERN_PROC_PROC};
    std::vector<kinfo_proc> table;
    // The list may grow between asking its size and reading it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::size_t size = 0;
        if (::sysctl(mib, 3, nullptr, &size, nullptr, 0) != 0) return {};
        table.resize(size / sizeof(kinfo_proc) + 16);
        size = table.size() * sizeof(kinfo_proc);
        if (::sysctl(mib, 3, table.data(), &size, nullptr, 0) == 0) {
            table.resize(size / sizeof(kinfo_proc));
            break;
        }
        if (errno != ENOMEM) return {};
        table.clear();
    }
    std::vector<RawProcess> processes;
    for (const auto& entry : table) {
        processes.push_back({.Pid = entry.ki_pid,
                             .Group = entry.ki_pgid,
                             .User = entry.ki_uid,
                             .Zombie = entry.ki_stat == SZOMB,
                             .Name = entry.ki_comm});
    }
    return processes;
}

inline std::vector<std::string> processEnvironment(pid_t pid) {
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ENV, static_cast<int>(pid)};
    std::size_t size = 0;
    if (::sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0 || size == 0) return {};
    std::string block(size, '\0');
    if (::sysctl(mib, 4, block.data(), &size, nullptr, 0) != 0) return {};
    block.resize(size);
    return splitNulStrings(block);
}

#else

// The whole of a small file of /proc; empty when it cannot be read.
inline std::string readProcFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        auto n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// A process ID in decimal; 0 for anything else.
inline pid_t parsePid(std::string_view text) {
    pid_t pid = 0;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return failed == std::errc() && end == text.data() + text.size() ? pid : 0;
}

inline std::vector<RawProcess> listProcesses() {
    std::vector<RawProcess> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return processes;
    while (const dirent* entry = ::readdir(proc)) {
        std::string_view name(entry->d_name);
        const pid_t pid = parsePid(name);
        if (pid <= 0) continue;
        const std::string dir = "/proc/" + std::string(name);
        struct stat info {};
        if (::stat(dir.c_str(), &info) != 0) continue;
        // "pid (name) state ppid pgrp ...": the name may hold blanks and
        // parentheses, so the fields are counted from the last ")".
        auto stat = readProcFile(dir + "/stat");
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        RawProcess process;
        process.Pid = pid;
        process.User = info.st_uid;
        process.Name = stat.substr(open + 1, close - open - 1);
        std::size_t at = close + 1;
        auto field = [&stat, &at]() -> std::string_view {
            while (at < stat.size() && stat[at] == ' ') ++at;
            auto start = at;
            while (at < stat.size() && stat[at] != ' ') ++at;
            return std::string_view(stat).substr(start, at - start);
        };
        auto state = field();
        field();  // the parent
        auto group = field();
        process.Group = parsePid(group);
        if (state.empty() || process.Group <= 0) continue;
        process.Zombie = state == "Z" || state == "X";
        processes.push_back(std::move(process));
    }
    ::closedir(proc);
    return processes;
}

inline std::vector<std::string> processEnvironment(pid_t pid) {
    return splitNulStrings(readProcFile("/proc/" + std::to_string(pid) + "/environ"));
}

#endif

}  // namespace common::platform
