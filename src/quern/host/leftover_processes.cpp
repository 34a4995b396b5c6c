/*
 * Kills processes left over by a job's steps and repeats while new ones keep appearing. A process
 * counts as left over if it belongs to a recorded process group whose leader is gone, or if it
 * carries the job's tracking entry in its environment.
 */
#include "quern/host/leftover_processes.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

namespace quern::host {

namespace {

constexpr int kRounds = 5;
// Lets the ended processes go before the next look.
constexpr auto kRoundPause = std::chrono::milliseconds(20);

bool carries(pid_t pid, std::string_view entry) {
    auto environment = common::ProcessEnvironment(pid);
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

}  // namespace

std::vector<common::ProcessEntry> EndLeftoverProcesses(std::span<const pid_t> groups, std::string_view trackingEntry) {
    std::vector<common::ProcessEntry> ended;
    std::set<pid_t> endedIDs;
    for (int round = 0; round < kRounds; ++round) {
        auto processes = common::ListUserProcesses();
        std::set<pid_t> live;
        for (const auto& process : processes) live.insert(process.Pid);
        std::set<pid_t> ours;
        for (auto group : groups) {
            // A group counts only while its leader's PID is absent from the list; group 4321 is
            // skipped if some live process now has PID 4321.
            if (group > 0 && !live.contains(group)) ours.insert(group);
        }
        bool found = false;
        for (auto& process : processes) {
            if (!ours.contains(process.Group) && !carries(process.Pid, trackingEntry)) continue;
            found = true;
            ::kill(process.Pid, SIGKILL);
            // A process killed in one round may still be listed in the next; endedIDs keeps it
            // from being reported twice.
            if (endedIDs.insert(process.Pid).second) ended.push_back(std::move(process));
        }
        if (!found) break;
        std::this_thread::sleep_for(kRoundPause);
    }
    return ended;
}

}  // namespace quern::host
