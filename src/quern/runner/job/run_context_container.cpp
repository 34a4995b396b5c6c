// The job's execution environment: its start on the host (a job that needs
// a container fails), stop and close, the node interpreter found in it, the
// search-path entries that steps add, and the job's outputs.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <unistd.h>

#include "common/env.h"
#include "common/strings.h"
#include "quern/core/call_context.h"
#include "quern/host/job_layout.h"
#include "quern/runner/commands/line_writer.h"
#include "quern/runner/job/auth_token.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/log/job_logger.h"
#include "quern/runner/step/container_file.h"

// The process environment: a null-terminated array of NAME=value strings that processEnvironment
// walks.
extern char** environ;

namespace quern::runner {

using common::Context;
using common::Fail;
using common::Status;

namespace {

// Bounds the node probe in GetNodeToolFullPath: its context is cancelled after 60 seconds, and a
// failed probe leaves the path at "node".
constexpr auto kNodeToolTimeout = std::chrono::seconds(60);
// 2^30 bytes, the longest path line UpdateExtraPath accepts.
constexpr std::size_t kMaxPathLine = std::size_t{1} << 30;

// Only the 26 ASCII letters change, so bytes of other scripts pass through; "temp" becomes "TEMP",
// as in RUNNER_TEMP below.
std::string upperASCII(std::string text) {
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The engine's own variables that steps inherit: all but the key that signs
// the runtime tokens.
std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        std::string name(text.substr(0, equals));
        if (name == kTokenSigningKeyVariable) continue;
        env.emplace(std::move(name), std::string(text.substr(equals + 1)));
    }
    return env;
}

}  // namespace

// Only the host environment can start here: a tart image and any other image both fail, the latter
// after logging the image it would have used.
core::Executor RunContext::startContainer() {
    return [this](const Context& parent) -> Status {
        auto [ctx, cancel] = core::EarlyCancelContext(parent);
        auto logger = core::Logger(ctx);
        Status status;
        if (IsHostEnv(ctx)) {
            status = startHostEnvironment(ctx);
        } else if (runsOnImage(ctx).starts_with("tart://")) {
            status = Fail("you need macOS for tart");
        } else {
            logger.Infof("🚀  Start image={}", platformImage(ctx));
            status = Fail("failed to create job container");
        }
        cancel();
        return status;
    };
}

Status RunContext::startHostEnvironment(const Context& ctx) {
    auto logger = core::Logger(ctx);
    // Services cannot start here; one that names an image would leave the
    // job without what it expects.
    if (const auto* job = Job()) {
        // Services with an empty image are skipped with a note; the first one that has an image
        // fails the whole start, before the host environment is created.
        for (const auto& [name, service] : job->Services) {
            if (service.Image.empty()) {
                logger.Infof(
                    "The service '{}' will not be started because the container definition has an empty image.", name);
                continue;
            }
            return Fail(
                common::Errorf("failed to start service container '{}' (image {}): service containers are "
                               "not supported on this platform",
                               name, service.Image));
        }
    }

    auto rawLogger = logger.WithField("raw_output", true);
    const bool info = Config->LogOutput;
    // Output lines go to the command handler and to the log, at Info when LogOutput is set and at
    // Debug otherwise; logger and flag are captured by value because the writer outlives this
    // call.
    auto writer = NewLineWriter({commandHandler(ctx)}, [rawLogger, info](std::string_view lines) {
        if (info) rawLogger.Info(lines);
        else rawLogger.Debug(lines);
    });
    auto environment = host::NewHostEnvironment({.CacheDir = ActionCacheDir(),
                                                 .JobDir = Config->HostEnvironmentDir,
                                                 .Workdir = Config->Workdir,
                                                 .StdOut = std::move(writer),
                                                 .AutoRemove = Config->AutoRemove});
    if (!environment) return Fail(environment.error());
    JobContainer = *environment;
    // Stored only once the environment exists, so stopContainer has nothing to remove after a
    // failed start.
    cleanUpJobContainer = JobContainer->Remove();

    auto runner = JobContainer->GetRunnerContext(ctx);
    auto process = processEnvironment();
    Environment.Update([&](StringMap& env) {
        // Runner values overwrite earlier entries, e.g. key temp sets RUNNER_TEMP; engine
        // variables are only added where no entry exists, so they never replace the job's own or
        // these RUNNER_ ones.
        for (const auto& [key, value] : runner) env["RUNNER_" + upperASCII(key)] = value;
        for (auto& [name, value] : process) env.emplace(name, std::move(value));
    });

    // Both files are written with mode 0600, owner read and write only; envs.txt starts empty, and
    // the copy's status is the start's status.
    return JobContainer->Copy(JobContainer->GetQuernPath() + "/",
                              {{.Name = "workflow/event.json", .Mode = 0600, .Body = EventJSON},
                               {.Name = "workflow/envs.txt", .Mode = 0600, .Body = ""}})(ctx);
}

core::Executor RunContext::stopContainer() {
    return [this](const Context& ctx) -> Status {
        if (!cleanUpJobContainer) return {};
        return (*cleanUpJobContainer)(ctx);
    };
}

core::Executor RunContext::closeContainer() {
    return [this](const Context& ctx) -> Status {
        if (!JobContainer) return {};
        return JobContainer->Close()(ctx);
    };
}

core::Executor RunContext::interpolateOutputs() {
    return [this](const Context& ctx) -> Status {
        auto* job = Job();
        if (job == nullptr) return {};
        auto evaluator = NewExpressionEvaluator(ctx);
        auto masker = JobMasker(ctx);
        // Cleared first so that outputs of an earlier evaluation do not survive; a null job
        // returns before this and leaves them.
        Outputs.clear();
        for (const auto& [name, value] : job->Outputs) {
            auto text = evaluator->Interpolate(ctx, value);
            // An output that holds a secret or a masked value would show it
            // to whoever reads the job's outputs.
            if (masker && masker->Masked(text)) {
                core::Logger(ctx).Warnf("Skip output '{}' since it may contain secret.", name);
                continue;
            }
            Outputs[name] = std::move(text);
        }
        Results->SetOutputs(Run.JobID, Outputs);
        return {};
    };
}

std::string RunContext::GetNodeToolFullPath(const Context& parent) {
    // A found path and the "node" fallback of a failed probe are both cached; without a container
    // "node" is returned uncached, so a call made after the container exists still probes.
    if (!nodeToolFullPath.empty()) return nodeToolFullPath;
    if (!JobContainer) return "node";
    auto [ctx, cancel] = Context::WithTimeout(parent, kNodeToolTimeout);
    host::EnvMap env;
    host::EnvMap image;
    // PATH comes from the image when its environment can be read and has one, else from the
    // container's default.
    if (auto status = JobContainer->UpdateFromImageEnv(&image)(ctx); status && image.contains("PATH")) {
        env["PATH"] = image["PATH"];
    } else {
        env["PATH"] = JobContainer->DefaultPathVariable();
    }
    auto output = std::make_shared<std::string>();
    // The log writer is swapped so the exec's output lands in a shared buffer, and the previous
    // writer is put back before that output is read.
    auto previous = JobContainer->ReplaceLogWriter(
        [output](std::string_view bytes) -> Status {
            output->append(bytes);
            return {};
        },
        nullptr);
    auto status = JobContainer->Exec({"node", "--no-warnings", "-e", "console.log(process.execPath)"}, env, "",
                                     "")(ctx);
    JobContainer->ReplaceLogWriter(previous.first, previous.second);
    cancel();

    // Surrounding CR and LF are trimmed, so "/usr/bin/node\r\n" gives "/usr/bin/node"; output with
    // a line break left inside, or a failed exec, falls back to "node".
    std::string_view path = *output;
    while (!path.empty() && (path.front() == '\r' || path.front() == '\n')) path.remove_prefix(1);
    while (!path.empty() && (path.back() == '\r' || path.back() == '\n')) path.remove_suffix(1);
    if (!status || path.find_first_of("\r\n") != std::string_view::npos) nodeToolFullPath = "node";
    else nodeToolFullPath = std::string(path);
    return nodeToolFullPath;
}

core::Executor RunContext::InitializeNodeTool() {
    return [this](const Context& parent) -> Status {
        // Only actions run node; asking it costs a node start, which a job of
        // run steps need not pay.
        const auto* job = Job();
        // A step counts as an action when its uses: is set; the probe's result is only cached
        // here, and this executor always succeeds.
        if (job == nullptr || std::none_of(job->Steps.begin(), job->Steps.end(),
                                           [](const model::Step& step) { return !step.Uses.empty(); })) {
            return {};
        }
        auto [ctx, cancel] = core::EarlyCancelContext(parent);
        GetNodeToolFullPath(ctx);
        cancel();
        return {};
    };
}

void RunContext::ApplyExtraPath(const Context& ctx, StringMap& env) {
    auto paths = Environment.ExtraPath();
    if (paths.empty() || !JobContainer) return;
    auto name = JobContainer->GetPathVariableName();
    // On a case-insensitive environment an existing key such as Path is reused, so the job does
    // not end up with two search-path variables.
    if (JobContainer->IsEnvironmentCaseInsensitive()) {
        for (const auto& [existing, value] : env) {
            if (common::EqualFold(existing, name)) {
                name = existing;
                break;
            }
        }
    }
    // A missing variable is seeded the same way GetNodeToolFullPath seeds PATH: from the image,
    // else the default.
    if (!env.contains(name)) {
        host::EnvMap image;
        if (auto status = JobContainer->UpdateFromImageEnv(&image)(ctx); status && image.contains(name)) {
            env[name] = image[name];
        } else {
            env[name] = JobContainer->DefaultPathVariable();
        }
    }
    // The current value goes last, so extra entries come before it: extra /a and /b with PATH
    // /usr/bin join as /a, /b, /usr/bin with the container's separator.
    paths.push_back(env[name]);
    env[name] = JobContainer->JoinPathVariable(paths);
}

Status RunContext::UpdateExtraPath(const Context& ctx, const std::string& path) {
    if (!JobContainer) return {};
    auto contents = readContainerFile(ctx, *JobContainer, path);
    if (!contents) return Fail(contents.error());
    std::string_view text = *contents;
    // A UTF-8 byte order mark at the start is dropped so it does not become part of the first
    // path.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // A last line without a trailing newline is still read: end is npos and the rest of the
        // text is taken.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() > kMaxPathLine) return Fail(common::Errorf("{}: line too long", path));
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        addPath(ctx, std::string(line));
    }
    return {};
}

}  // namespace quern::runner
