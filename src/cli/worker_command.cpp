#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/commands.h"
#include "common/console.h"
#include "common/json.h"
#include "listener/worker_frame.h"

namespace skerrow::cli {

using common::Printf;

namespace {

// What the reading task and the job task share. Owned jointly, so that the
// reading task, which may still be blocked on its input when the job ends,
// never outlives it.
struct WorkerState {
    std::mutex mutex;
    std::condition_variable changed;
    bool jobStarted = false;
    bool jobFinished = false;
    bool readingEnded = false;
    int jobStatus = 0;
    common::Context jobs = common::Context::Background();
    common::CancelFunc cancelJobs;
};

int runJob(const std::string& body, const common::Context& /*jobs*/) {
    auto message = common::json::ParseValue(body);
    if (!message) Printf("unmarshal job request: {}", message.error());
    // Translating the job for the engine comes with the job bridge.
    Printf("\nError: running jobs is not built yet: this build cannot run the job\n");
    return 1;
}

void readFrames(int fd, const std::shared_ptr<WorkerState>& state) {
    for (;;) {
        auto frame = listener::ReadFrame(fd);
        if (!frame) {
            Printf("{}", frame.error());
            state->cancelJobs();
            break;
        }
        if (frame->Type != static_cast<std::uint32_t>(listener::FrameType::NewJob)) {
            state->cancelJobs();
            continue;
        }
        {
            std::lock_guard lock(state->mutex);
            if (state->jobStarted) continue;  // one worker runs one job
            state->jobStarted = true;
        }
        std::thread([state, body = std::move(frame->Body)] {
            int status = runJob(body, state->jobs);
            std::lock_guard lock(state->mutex);
            state->jobStatus = status;
            state->jobFinished = true;
            state->changed.notify_all();
        }).detach();
    }
    std::lock_guard lock(state->mutex);
    state->readingEnded = true;
    state->changed.notify_all();
}

}  // namespace

int RunWorker(int fd) {
    auto state = std::make_shared<WorkerState>();
    std::tie(state->jobs, state->cancelJobs) = common::Context::WithCancel(common::Context::Background());
    std::thread([fd, state] { readFrames(fd, state); }).detach();

    std::unique_lock lock(state->mutex);
    // The process ends when the job has finished, whether or not input goes
    // on; input that ends without a job leaves nothing to wait for.
    state->changed.wait(lock, [&] { return state->jobFinished || (state->readingEnded && !state->jobStarted); });
    if (!state->jobStarted) {
        Printf("\nError: the input ended before a job arrived\n");
        return 1;
    }
    return state->jobStatus;
}

}  // namespace skerrow::cli
