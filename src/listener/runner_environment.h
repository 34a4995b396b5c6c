// What the listener needs of its host: a worker for each job, operator output
// and the JSON files of the working directory.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "common/error.h"
#include "common/json.h"

namespace skerrow::protocol {
struct AgentJobRequestMessage;
}  // namespace skerrow::protocol

namespace skerrow::listener {

struct RunRunner;
class WorkerContext;

class RunnerEnvironment {
public:
    // Files are named relative to the working directory ("." by default).
    explicit RunnerEnvironment(std::string workingDirectory = ".") : workingDirectory_(std::move(workingDirectory)) {}
    virtual ~RunnerEnvironment() = default;

    template <class... Args>
    void Printf(fmt::format_string<Args...> format, Args&&... args) {
        Write(fmt::format(format, std::forward<Args>(args)...));
    }
    // Operator output; standard output unless a test captures it.
    virtual void Write(std::string_view text);

    // Runs the job: message is the decoded job message, raw its plain bytes.
    // Succeeds once the job's end was reported and accepted by the service.
    // The run command's environment runs it with the engine or an external
    // worker; this base has no worker and fails the job.
    virtual common::Status ExecWorker(RunRunner& listener, WorkerContext& worker,
                                      const protocol::AgentJobRequestMessage& message, std::string_view raw);

    template <class T>
    common::Status ReadJSON(std::string_view name, T& out) const {
        return common::json::ReadJSON(Path(name), out);
    }
    // Writes a state file ("sessions.json", "jobrun.json") atomically,
    // readable by its owner only: sessions and jobs are the runner's own.
    template <class T>
    common::Status WriteJSON(std::string_view name, const T& value) const {
        return common::json::WriteJSON(Path(name), value, 0600);
    }
    common::Status Remove(std::string_view name) const;

    std::string Path(std::string_view name) const;

private:
    std::string workingDirectory_;
    std::mutex writeMutex_;
};

}  // namespace skerrow::listener
