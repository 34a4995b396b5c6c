#include "listener/job_run.h"

#include <fmt/format.h>

#include "listener/run_runner.h"

namespace skerrow::listener {

std::string JobConsolePrefix(const protocol::RunnerInstance& instance) {
    return fmt::format("{} ( {} ): ", instance.Agent.Name, instance.RegistrationURL);
}

void EndJobRun(const JobRunRequest& request) {
    if (request.Listener->Once) {
        request.Environment->Printf("{}Last Job finished, cancel Message loop\n", JobConsolePrefix(request.Instance));
        request.CancelJobContext();
    }
    request.CancelJobExecution();
    request.FinishJobRun();
}

void RunJobWithoutWorker(const JobRunRequest& request) {
    request.Environment->Printf(
        "{}Job request {} ({}) cannot run: this build of skerrow has no job worker yet; the service will assign "
        "the job again\n",
        JobConsolePrefix(request.Instance), request.Message.MessageID, request.Message.MessageType);
    EndJobRun(request);
}

}  // namespace skerrow::listener
