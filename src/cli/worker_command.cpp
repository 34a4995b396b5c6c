#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge/exec_worker.h"
#include "cli/commands.h"
#include "common/console.h"
#include "common/json.h"
#include "listener/worker_context.h"
#include "listener/worker_frame.h"
#include "protocol/job_request_message.h"
#include "protocol/timeline_record.h"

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
    bool jobReported = false;  // the service accepted the job's end
    common::Context jobs = common::Context::Background();
    common::CancelFunc cancelJobs;
    // Joined before the process ends, so that nothing the job's thread
    // still tears down (its TLS connections' per-thread state) races with
    // the process's own clean-up.
    std::thread job;  // set under mutex
};

// Runs the job of one new-job frame and reports it to the service; true
// when the service accepted the report.
bool runJob(const std::string& body, const common::Context& jobs) {
    auto message = std::make_shared<protocol::AgentJobRequestMessage>();
    if (auto status = common::json::Unmarshal(body, *message); !status) {
        Printf("unmarshal job request: {}", status.error());
    }
    listener::DefaultWorkerContext worker(message, jobs, [](std::string_view text) { Printf("{}", text); });
    worker.Init();
    auto* logger = worker.Logger();
    if (logger == nullptr) return worker.JobCompletion() == listener::Completion::Accepted;  // reported failed
    auto* setup = logger->Append(protocol::CreateTimelineEntry(message->JobID, "__setup", "Set up Job"));
    setup->Start();
    logger->MoveNextExt(true);

    try {
        bridge::ExecWorker(*message, worker);
    } catch (const std::exception& crash) {
        worker.FailInitJob("Worker panicked", std::string("The worker panicked with message: ") + crash.what() + "\n");
    }
    if (worker.JobCompletion() == listener::Completion::NotSent) {
        worker.FailInitJob("Worker Failed", "the job ended without reporting its result\n");
    }
    return worker.JobCompletion() == listener::Completion::Accepted;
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
        std::lock_guard lock(state->mutex);
        if (state->jobStarted) continue;  // one worker runs one job
        state->jobStarted = true;
        state->job = std::thread([state, body = std::move(frame->Body)] {
            bool reported = runJob(body, state->jobs);
            std::lock_guard lock(state->mutex);
            state->jobReported = reported;
            state->jobFinished = true;
            state->changed.notify_all();
        });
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
    lock.unlock();
    state->job.join();
    lock.lock();
    // The runner reports a job whose end the service did not accept.
    if (!state->jobReported) {
        Printf("\nError: the service did not accept the end of the job\n");
        return 1;
    }
    return 0;
}

}  // namespace skerrow::cli
