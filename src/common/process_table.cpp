/*
 * Filters the platform's raw process list down to this user's live processes and passes
 * environment reads straight to the platform code, which does all reading of the system.
 */
#include "common/process_table.h"

#include "common/process_table_platform.h"

namespace common {

std::vector<ProcessEntry> ListUserProcesses() {
    const auto self = ::getpid();
    const auto user = ::geteuid();
    std::vector<ProcessEntry> processes;
    for (auto& process : platform::listProcesses()) {
        // Skips this process itself, processes of other effective users, and zombies, which have
        // already exited.
        if (process.Pid == self || process.User != user || process.Zombie) continue;
        processes.push_back({.Pid = process.Pid, .Group = process.Group, .Name = std::move(process.Name)});
    }
    return processes;
}

std::vector<std::string> ProcessEnvironment(pid_t pid) { return platform::processEnvironment(pid); }

}  // namespace common
