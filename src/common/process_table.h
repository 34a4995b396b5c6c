// The processes of this machine, as far as this user may see them: for
// ending what a job left running. The platforms list them differently
// (process_table_platform.h).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace common {

struct ProcessEntry {
    pid_t Pid = 0;
    pid_t Group = 0;   // its process group
    std::string Name;  // the command name the system keeps (short)
};

// The live processes of this user (the effective user ID), this process
// and zombies left out. A process that ends while it is listed may be
// missing.
std::vector<ProcessEntry> ListUserProcesses();

// The environment the process started its program with, "NAME=value" per
// entry; empty when it cannot be read (it has ended, or belongs to another
// user).
std::vector<std::string> ProcessEnvironment(pid_t pid);

}  // namespace common
