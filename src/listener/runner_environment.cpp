/*
 * Operator output, the base worker and the file paths of the runner environment.
 */
#include "listener/runner_environment.h"

#include <cstdio>

#include "common/fs.h"

namespace skerrow::listener {

// writeMutex_ keeps text from concurrent job runs from interleaving, and each write is flushed so
// it shows at once.
void RunnerEnvironment::Write(std::string_view text) {
    std::lock_guard lock(writeMutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

common::Status RunnerEnvironment::ExecWorker(RunRunner& /*listener*/, WorkerContext& /*worker*/,
                                             const protocol::AgentJobRequestMessage& /*message*/,
                                             std::string_view /*raw*/) {
    // The base always fails, so RunJob reports such a job as failed.
    return common::Fail("this runner environment has no job worker");
}

common::Status RunnerEnvironment::Remove(std::string_view name) const { return common::RemoveFile(Path(name)); }

std::string RunnerEnvironment::Path(std::string_view name) const {
    // An empty or "." directory keeps the bare name; "/srv/r" with "jobrun.json" gives
    // "/srv/r/jobrun.json".
    if (workingDirectory_.empty() || workingDirectory_ == ".") return std::string(name);
    return workingDirectory_ + "/" + std::string(name);
}

}  // namespace skerrow::listener
