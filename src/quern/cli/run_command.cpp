// `quern run`: the jobs of a workflow file, or of a directory of them, on
// this machine.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>

#include "common/env.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/strings.h"
#include "quern/cli/commands.h"
#include "quern/cli/interrupt_watch.h"
#include "quern/cli/job_summaries.h"
#include "quern/cli/plan_listing.h"
#include "quern/host/host_environment.h"
#include "quern/planner/workflow_planner.h"
#include "quern/runner/job/run_plan.h"
#include <fmt/ranges.h>

namespace quern::cli {

namespace {

using common::Fail;

// The status for errors in the options, the workflows or the payload, found before any job runs.
constexpr int kUsageStatus = 2;

// The labels that stand for this machine unless -P says otherwise: the
// runner's own labels (self-hosted, its system and its architecture, see
// hostArchitectureLabels) and the hosted images whose jobs run here.
const char* const kHostLabels[] = {"self-hosted",  "linux",        "freebsd",     "ubuntu-latest",
                                   "ubuntu-24.04", "ubuntu-22.04", "ubuntu-20.04"};
// The machine's architecture under the runner's name for it and the name
// GitHub's documentation gives it ("amd64" and "x64").
constexpr std::string_view kHostArchitectureLabels[] = {common::platform::kArch, common::platform::kArch == "amd64"
                                                                                     ? std::string_view("x64")
                                                                                     : common::platform::kArch};
// The image that runs a label's jobs directly on this machine; kHostLabels and the architecture
// labels map to it by default.
constexpr const char* kHostImage = "-self-hosted";

// NAME=VALUE into a map; a bare NAME takes its value from this process's
// environment when fromEnvironment.
common::Status addAssignments(const std::vector<std::string>& items, bool fromEnvironment, const char* what,
                              std::map<std::string, std::string>& into) {
    // Example: "A=b=c" stores A as "b=c", since only the first '=' splits. "=x" fails, and so does
    // a bare "A" unless fromEnvironment. A repeated NAME keeps its last value. The first bad item
    // ends the loop, and the items before it stay stored.
    for (const auto& item : items) {
        auto equals = item.find('=');
        if (equals == std::string::npos && fromEnvironment) {
            auto value = common::LookupEnv(item);
            if (!value) return Fail(common::Errorf("{} {}: not set in the environment", what, item));
            into[item] = *value;
            continue;
        }
        if (equals == std::string::npos || equals == 0) {
            return Fail(common::Errorf("{} '{}': expected NAME=VALUE", what, item));
        }
        into[item.substr(0, equals)] = item.substr(equals + 1);
    }
    return {};
}

// Fills the runner configuration from the options in a fixed order. The host labels come first, so
// -P entries override them. Then come env, secrets, vars, inputs, the matrix filter, parallelism,
// the workspace, the token and the event settings. The first invalid item returns its error.
common::Result<std::shared_ptr<runner::Config>> makeConfig(const RunOptions& options) {
    auto config = std::make_shared<runner::Config>();
    for (const auto* label : kHostLabels) config->Platforms[label] = kHostImage;
    for (auto label : kHostArchitectureLabels) config->Platforms[std::string(label)] = kHostImage;
    std::map<std::string, std::string> platforms;
    if (auto status = addAssignments(options.Platforms, false, "platform", platforms); !status) {
        return Fail(status.error());
    }
    // Labels are stored lower-cased to match the lookup in the plan listing, so "-P Linux=x"
    // replaces the default for "linux". An empty image stays in the map and marks the label
    // unmapped.
    for (const auto& [label, image] : platforms) config->Platforms[common::ToLower(label)] = image;
    if (auto status = addAssignments(options.Env, false, "env", config->Env); !status) return Fail(status.error());
    if (auto status = addAssignments(options.Secrets, true, "secret", config->Secrets); !status) {
        return Fail(status.error());
    }
    if (auto status = addAssignments(options.Vars, false, "var", config->Vars); !status) return Fail(status.error());
    if (auto status = addAssignments(options.Inputs, false, "input", config->Inputs); !status) {
        return Fail(status.error());
    }
    std::map<std::string, std::string> matrix;
    for (const auto& item : options.Matrix) {
        // Each item is parsed alone, so "--matrix os=a --matrix os=b" keeps both values for os
        // where a single map would keep only the last.
        if (auto status = addAssignments({item}, false, "matrix", matrix); !status) return Fail(status.error());
        config->Matrix[matrix.begin()->first].insert(matrix.begin()->second);
        matrix.clear();
    }
    if (options.Parallel < 0)
        return Fail(common::Errorf("--parallel {}: expected a number of jobs, 0 or more", options.Parallel));
    config->Parallel = options.Parallel;

    std::error_code failed;
    auto workdir = std::filesystem::absolute(options.Workdir.empty() ? "." : options.Workdir, failed);
    if (failed) return Fail(common::PathError("absolute", options.Workdir, failed.value()));
    config->Workdir = workdir.lexically_normal().string();
    // The normalized path loses a trailing slash, except for "/" itself, so appending
    // "/.github/workflows" gives no double slash.
    if (config->Workdir.size() > 1 && config->Workdir.ends_with('/')) config->Workdir.pop_back();
    // The token of the service: github.token, the default of most actions'
    // token inputs, and what authenticates fetches of remote actions. Kept
    // among the secrets, so that the log hides it.
    if (auto token = config->Secrets.find("GITHUB_TOKEN"); token != config->Secrets.end()) {
        // A GITHUB_TOKEN given with -s takes precedence over the environment variable; an empty
        // variable is ignored.
        config->Token = token->second;
    } else if (auto fromEnv = common::LookupEnv("GITHUB_TOKEN"); fromEnv && !fromEnv->empty()) {
        config->Token = *fromEnv;
        config->Secrets["GITHUB_TOKEN"] = *fromEnv;
    }
    // Trailing slashes are dropped so that owner/repo can be appended after a single slash.
    config->GitHubServerURL = options.ServerURL;
    while (config->GitHubServerURL.ends_with('/')) config->GitHubServerURL.pop_back();
    config->ActionCacheDir = options.ActionCacheDir;
    config->EventName = options.EventName;
    config->EventPath = options.EventPath;
    config->LogOutput = true;
    config->JSONLogger = options.JSON;
    return config;
}

// The event payload: the file's, else the workflow inputs, else {}.
common::Result<std::string> eventPayload(const runner::Config& config) {
    if (!config.EventPath.empty()) {
        common::log::Default().Debugf("Reading event.json from {}", config.EventPath);
        auto payload = common::ReadFile(config.EventPath);
        if (!payload) return Fail(common::Error::Wrap("failed to read the event payload", payload.error()));
        return payload;
    }
    // --event-path wins even when inputs are given. Otherwise inputs x=1 give an object whose one
    // key, inputs, maps x to the string "1".
    if (!config.Inputs.empty()) {
        return common::json::Marshal(std::map<std::string, std::map<std::string, std::string>>{
            {"inputs", config.Inputs}});
    }
    return std::string("{}");
}

}  // namespace

// Setup errors (options, workflows, unknown job, payload) print "Error: ..." and return 2. A
// listing or a plan without jobs returns 0. Otherwise the result is 0 only when the run succeeded
// and no interrupt arrived, else 1.
int RunWorkflow(const RunOptions& options, std::ostream& output, std::ostream& errors) {
    auto fail = [&errors](const common::Error& error) {
        errors << "Error: " << error.Message() << "\n";
        return kUsageStatus;
    };
    auto config = makeConfig(options);
    if (!config) return fail(config.error());
    // Without a path, the workflows are read from the workspace's .github/workflows.
    auto path = options.Path.empty() ? (*config)->Workdir + "/.github/workflows" : options.Path;
    // The service reads the workflow directory itself, not the directories
    // below it.
    auto planner = planner::NewWorkflowPlanner(path, true, false);
    if (!planner) return fail(planner.error());
    if ((*planner)->Workflows().empty()) return fail(common::Errorf("no workflow file (*.yml, *.yaml) in {}", path));

    planner::PlanResult planned;
    if (!options.Job.empty()) {
        const auto& workflows = (*planner)->Workflows();
        // The job is looked up in every workflow first, so an unknown -j is reported as not found
        // rather than as an empty plan.
        if (std::none_of(workflows.begin(), workflows.end(),
                         [&](const auto& workflow) { return workflow->GetJob(options.Job) != nullptr; })) {
            return fail(common::Errorf("job '{}' not found in {}", options.Job, path));
        }
        planned = (*planner)->PlanJob(options.Job);
    } else {
        planned = (*planner)->PlanEvent(options.EventName);
    }
    if (planned.Error) return fail(*planned.Error);
    if (options.List) {
        WritePlan(planned.Plan, **config, output);
        return 0;
    }
    if (planned.Plan.Empty()) {
        errors << fmt::format("No job to run: no workflow in {} is triggered by '{}' (its events: {})\n", path,
                              options.EventName, fmt::join((*planner)->GetEvents(), ", "));
        // An event that triggers nothing is reported but is not a failure.
        return 0;
    }
    auto payload = eventPayload(**config);
    if (!payload) return fail(payload.error());
    if (options.Terminal) host::SetContainerAllocateTerminal(*options.Terminal);
    if (options.Verbose) common::log::Default().SetLevel(common::log::Level::Debug);

    // Two separate contexts: the job context, given as spec.Cancellation, is cancelled by the
    // first interrupt, and the run context, given to RunPlan, by the second.
    auto [run, cancelRun] = common::Context::WithCancel(common::Context::Background());
    auto [jobCancel, cancelJob] = common::Context::WithCancel(common::Context::Background());
    // Built here, before RunPlan can start threads, so that the blocked signals are inherited by
    // every thread of the run.
    InterruptWatch interrupts(cancelJob, cancelRun);
    runner::PlanSpec spec;
    spec.Plan = std::move(planned.Plan);
    spec.Config = *config;
    spec.EventJSON = std::move(*payload);
    spec.Cancellation = jobCancel;
    // Summaries are printed on std::cout rather than on the output stream passed in.
    JobSummaries summaries(std::cout, options.SummaryDir);
    auto outcome = runner::RunPlan(spec, summaries, run);
    for (const auto& error : outcome.Errors) errors << "Error: " << error.Message() << "\n";
    for (const auto& error : summaries.Errors()) errors << "Error: " << error << "\n";
    // Both contexts are cancelled once the run is over; the watch thread stops when interrupts is
    // destroyed on return.
    cancelJob();
    cancelRun();
    return outcome.Succeeded && !interrupts.Interrupted() ? 0 : 1;
}

}  // namespace quern::cli
