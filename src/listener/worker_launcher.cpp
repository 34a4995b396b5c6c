#include "listener/worker_launcher.h"

#include <charconv>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/env.h"
#include "common/process.h"
#include "common/process_spawn.h"
#include "common/strings.h"
#include "listener/worker_context.h"
#include "listener/worker_frame.h"
#include "protocol/timeline_record.h"

namespace skerrow::listener {

namespace {

// The exit code in "exit status N"; -1 for a signal or anything else.
int exitCode(const common::Error& error) {
    constexpr std::string_view prefix = "exit status ";
    const auto& text = error.Message();
    int code = -1;
    if (text.starts_with(prefix)) {
        std::from_chars(text.data() + prefix.size(), text.data() + text.size(), code);
    }
    return code;
}

// The program a worker argument names: as it is when it holds a "/", else
// the first executable of that name in the directories of PATH.
common::Result<std::string> findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    for (const auto& dir : common::SplitString(path != nullptr ? path : "", ":")) {
        auto candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return common::Fail(common::Errorf("exec: \"{}\": executable file not found in $PATH", name));
}

}  // namespace

common::Status WorkerRunnerEnvironment::ExecWorker(RunRunner& /*listener*/, WorkerContext& worker,
                                                   const protocol::AgentJobRequestMessage& /*message*/,
                                                   std::string_view raw) {
    if (WorkerArgs.empty()) return common::Fail("missing WorkerArgs to execute an external worker");
    common::ProcessSpec spec;
    auto program = findProgram(WorkerArgs.front());
    if (!program) return common::Fail(program.error());
    spec.Path = *program;
    spec.Args = WorkerArgs;
    spec.Env = common::Environ();
    auto input = common::MakePipe();
    if (!input) return common::Fail(input.error());
    spec.Input = input->first.Get();

    // From here the child keeps the job's timeline.
    if (auto* logger = worker.Logger()) {
        if (logger->Logger) (void)logger->Logger->Close();
        if (auto* current = logger->Current()) current->Complete(protocol::kResultSucceeded);
        logger->MoveNextExt(true);
        logger->Drain();
    }

    const auto& jobExecution = worker.JobExecCtx();
    auto [exited, markExited] = common::Context::WithCancel(common::Context::Background());
    // The child is killed only when it has not ended CancelGrace after the
    // cancel frame: it cancels its job itself (its steps stopped, its
    // always() and post steps run, the job reported "Canceled"), and killing
    // it at once would leave its steps' processes running.
    auto [child, killChild] = common::Context::WithCancel(common::Context::Background());
    auto writeEnd = std::move(input->second);
    // Writing never waits on a child that has ended or stopped reading: the
    // new job is handed over until the child exits or the job is cancelled;
    // the cancel frame until the child exits or its grace is over.
    std::jthread writer([this, &writeEnd, &jobExecution, exited = exited, killChild = killChild, raw] {
        auto [stopHanding, endHanding] = common::Context::WithCancel(exited);
        auto registration = jobExecution.OnDone(endHanding);
        auto handed = WriteFrame(writeEnd.Get(), FrameType::NewJob, raw, stopHanding);
        if (!handed) Printf("failed to write new job: {}", handed.error());
        stopHanding.Wait();
        if (exited.Done()) return;
        // A child that never got the whole job has no job to cancel.
        if (!handed) {
            killChild();
            return;
        }
        auto [graceOver, endGrace] = common::Context::WithTimeout(exited, CancelGrace);
        if (auto status = WriteFrame(writeEnd.Get(), FrameType::CancelJob, raw, graceOver); !status) {
            Printf("failed to write cancel job: {}", status.error());
        }
        graceOver.Wait();
        endGrace();
        if (!exited.Done()) killChild();
    });
    auto status = common::RunProcess(child, std::move(spec), [this](std::string_view bytes) -> common::Status {
        Write(bytes);
        return {};
    });
    markExited();
    writer.join();
    input->first.Reset();
    if (status) return {};
    if (status.error().Contains("fork/exec") || status.error().Contains("chdir")) return status;
    return common::Fail(common::Errorf("failed to execute worker: {}", exitCode(status.error())));
}

}  // namespace skerrow::listener
