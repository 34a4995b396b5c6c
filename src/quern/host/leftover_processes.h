// Ending what a job's processes left running: background processes that
// stay in the process group of the step that started them, and any process
// that still carries the job's tracking variable.
#pragma once

#include <span>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "common/process_table.h"

namespace quern::host {

// The variable that carries a job's tracking ID into every process it starts.
inline constexpr std::string_view kTrackingVariable = "RUNNER_TRACKING_ID";

// Ends (SIGKILL) this user's processes that are members of one of groups
// (process groups whose leaders have ended; a group whose ID names a live
// process again is left alone, as its ID has been reused) or whose
// environment holds trackingEntry ("NAME=value"). Looks again while it
// finds more, since a process may start others meanwhile, a few rounds at
// most. Gives the processes it ended, each once.
std::vector<common::ProcessEntry> EndLeftoverProcesses(std::span<const pid_t> groups, std::string_view trackingEntry);

}  // namespace quern::host
