/*
 * Runs one job request with the engine and reports its result. ExecWorker builds a masker and a
 * log that writes through the worker's job logger, then has JobTranslator turn the message into a
 * Translation: an engine configuration, a job spec holding a one-job workflow, and the converted
 * steps. Translation must succeed before the process-wide logger is redirected and the action
 * cache directory is made. The prepared job gets one masked timeline record per step before it
 * runs, while a helper thread watches the worker's execution context to force a hard cancel.
 * Afterwards, per-job tarballs are removed, the timeline is flushed, the first record is
 * completed, and the worker is told the result.
 */
#include "bridge/exec_worker.h"

#include <chrono>
#include <climits>
#include <filesystem>
#include <set>
#include <thread>

#include <boost/json/serialize.hpp>

#include "bridge/action_download_cache.h"
#include "bridge/converters.h"
#include "bridge/gha_formatter.h"
#include "bridge/job_masker.h"
#include "bridge/launch_action_cache.h"
#include "bridge/raw_value_convert.h"
#include "bridge/timeline_observer.h"
#include "bridge/vss_action_cache.h"
#include "common/env.h"
#include "common/fs.h"
#include "common/scope_exit.h"
#include "common/strings.h"
#include "common/uuid.h"
#include "protocol/job_connection.h"
#include "protocol/timeline_record.h"
#include "quern/core/call_context.h"
#include "quern/expr/node.h"
#include "quern/expr/parser.h"
#include "quern/runner/job/run_job.h"
#include "quern/runner/log/job_logger.h"

namespace skerrow::bridge {

using protocol::RawValue;

namespace {

// The title passed to FailInitJob both for a missing job logger and for a failed translation.
constexpr std::string_view kInitFailure = "Failed to initialize Job";
// How long the engine has to stop a cancelled job on its own before its
// context is cancelled under it.
constexpr auto kHardCancelDelay = std::chrono::seconds(300);
// The public service's host.
constexpr std::string_view kPublicInstance = "github.com";

// The daemon socket a container engine would use: DOCKER_HOST_MOUNT_PATH
// when set, else the path of a unix:// DOCKER_HOST.
std::string containerDaemonSocket() {
    // A set DOCKER_HOST_MOUNT_PATH takes precedence over DOCKER_HOST.
    if (auto mount = common::LookupEnv("DOCKER_HOST_MOUNT_PATH")) return *mount;
    auto host = common::LookupEnv("DOCKER_HOST").value_or("");
    if (common::ToLower(host).starts_with("unix://")) return host.substr(7);
    return "";
}

// The text of a required entry of the github map.
common::Result<std::string> githubText(const RawValue::StringMap& github, const std::string& key) {
    // A missing key and a value that is not text both fail the same way, which ends the
    // translation.
    auto found = github.find(key);
    const auto* text = found != github.end() ? found->second.Get<std::string>() : nullptr;
    if (text == nullptr) return common::Fail(common::Errorf("the github context has no text entry \"{}\"", key));
    return *text;
}

// True when name begins with an expression that can be evaluated before the
// job runs: it parses, and reads none of the contexts that exist only while
// the job runs.
bool nameResolvableEarly(std::string_view name) {
    // Only an expression at the very start of the name counts; a name like "Build ${{ matrix.os
    // }}" gives false.
    if (name.size() < 3 || !name.starts_with("${{")) return false;
    // The expression ends at the first "}}" outside a quoted string.
    std::size_t end = std::string_view::npos;
    bool quoted = false;
    // The bound i + 1 < size keeps name[i + 1] in range. In "${{ x }}" (size 8), end becomes 6 and
    // the parsed text is " x ".
    for (std::size_t i = 3; i + 1 < name.size(); ++i) {
        if (name[i] == '\'') quoted = !quoted;
        else if (!quoted && name[i] == '}' && name[i + 1] == '}') {
            end = i;
            break;
        }
    }
    // An expression that is never closed is not resolved early; the name stays as written.
    if (end == std::string_view::npos) return false;
    auto tree = quern::expr::Parse(name.substr(3, end - 3));
    // A parse failure gives false rather than an error, so a bad name is only shown unresolved.
    if (!tree) return false;
    bool runtimeOnly = false;
    // Every value node is visited, and a named value equal, ignoring case, to env, job or steps
    // marks the name runtime-only. So "${{ matrix.os }}" resolves now, but a name reading steps
    // does not.
    quern::expr::VisitNode(**tree, [&](const quern::expr::Node& node) {
        if (node.NodeType() != quern::expr::Node::Type::Value) return;
        const auto& value = static_cast<const quern::expr::ValueNode&>(node);
        if (value.Kind != quern::expr::TokenKind::NamedValue) return;
        for (std::string_view context : {"env", "job", "steps"}) {
            if (common::EqualFold(value.Name, context)) runtimeOnly = true;
        }
    });
    return !runtimeOnly;
}

// The results of the jobs of the needs context, and the main job's needs.
void addNeeds(const RawValue& needs, quern::runner::JobResults& results, quern::model::Job& job) {
    // Needs that are not a map leave both the results and job.RawNeeds untouched.
    const auto* map = needs.Get<RawValue::StringMap>();
    if (map == nullptr) return;
    // RawNeeds becomes a sequence of double-quoted scalars, one per needed job, in the map's key
    // order.
    job.RawNeeds.Kind = common::yaml::NodeKind::Sequence;
    for (const auto& [name, value] : *map) {
        // A need without a result entry counts as a success, and only text-valued outputs are
        // kept.
        auto status = quern::runner::JobStatus::Success;
        std::map<std::string, std::string> outputs;
        if (const auto* entry = value.Get<RawValue::StringMap>()) {
            if (auto found = entry->find("outputs"); found != entry->end()) {
                if (const auto* values = found->second.Get<RawValue::StringMap>()) {
                    for (const auto& [key, output] : *values) {
                        if (const auto* text = output.Get<std::string>()) outputs[key] = *text;
                    }
                }
            }
            if (auto result = entry->find("result"); result != entry->end()) {
                // A result the engine does not know is none of success and
                // failure.
                if (const auto* text = result->second.Get<std::string>()) {
                    status = quern::runner::ParseJobStatus(*text).value_or(quern::runner::JobStatus::Cancelled);
                }
            }
        }
        // Every need is recorded, even one whose entry is not a map; it then gets Success and no
        // outputs.
        results.Set(name, status);
        results.SetOutputs(name, std::move(outputs));
        common::yaml::Node item;
        item.Kind = common::yaml::NodeKind::Scalar;
        item.Style = common::yaml::NodeStyle::DoubleQuoted;
        item.Value = name;
        job.RawNeeds.Children.push_back(std::move(item));
    }
}

// Where the engine gets remote actions: nothing (the engine's own git
// cache) when SKERROW_DOWNLOAD_ACTIONS_VIA_GIT is true, or for a run-service
// job without a launch endpoint; the launch service for other run-service
// jobs; else the classic service.
std::shared_ptr<ActionDownloadCache> actionDownloadCache(const protocol::AgentJobRequestMessage& message,
                                                         protocol::VssConnection system, const std::string& token,
                                                         std::string cacheDir) {
    // With git downloads forced, no cache object is made at all.
    if (common::LookupEnvBool("SKERROW_DOWNLOAD_ACTIONS_VIA_GIT").value_or(false)) return nullptr;
    auto connection = std::make_shared<protocol::VssConnection>(std::move(system));
    auto client = NewActionDownloadClient(*connection->HTTPClient());
    // A message without a plan uses a default-constructed plan reference.
    auto plan = message.Plan.value_or(protocol::TaskOrchestrationPlanReference{});
    // The message type is compared ignoring case; anything but RunnerJobRequest gets the classic
    // cache.
    if (!common::EqualFold(message.MessageType, "RunnerJobRequest")) {
        return std::make_shared<VssActionCache>(std::move(connection), std::move(plan), token, std::move(client),
                                                std::move(cacheDir));
    }
    auto endpoint = message.Variables.find("system.github.launch_endpoint");
    // A missing or empty launch endpoint gives no cache, leaving downloads to the engine.
    if (endpoint == message.Variables.end() || endpoint->second.Value.empty()) return nullptr;
    return std::make_shared<LaunchActionCache>(std::move(connection), std::move(plan), token, std::move(client),
                                               std::move(cacheDir), endpoint->second.Value, message.JobID);
}

// Deletes the tarballs the job's action cache kept for this job only.
void removeJobTarballs(const ActionDownloadCache& cache, common::log::Logger& log) {
    // A failed removal is only warned about; the remaining paths are still tried and nothing is
    // returned.
    for (const auto& path : cache.DeleteList()) {
        if (auto removed = common::RemoveFile(path); !removed) {
            log.Warn(fmt::format("Unable to remove {}: {}", path, removed.error().Message()));
        }
    }
}

// Points the process-wide logger at the job's log for the time of the job,
// and back again afterwards: engine code that logs there after the job must
// not write into a finished job.
class DefaultLoggerScope {
public:
    // The current settings are copied before any setter runs, so the destructor restores exactly
    // what was in effect before the job.
    explicit DefaultLoggerScope(const common::log::Logger& job)
        : level_(common::log::Default().GetLevel()),
          formatter_(common::log::Default().GetFormatter()),
          output_(common::log::Default().GetOutput()) {
        common::log::Default().SetOutput(job.GetOutput());
        common::log::Default().SetFormatter(job.GetFormatter());
        common::log::Default().SetLevel(job.GetLevel());
    }
    ~DefaultLoggerScope() {
        common::log::Default().SetOutput(output_);
        common::log::Default().SetFormatter(formatter_);
        common::log::Default().SetLevel(level_);
    }

private:
    common::log::Level level_;
    std::shared_ptr<common::log::Formatter> formatter_;
    common::log::Output output_;
};

// What translation gives: the engine's job and what the bridge needs to show
// it.
struct Translation {
    // spec.Config is pointed at this same object, so the configuration filled in later is what the
    // job sees.
    std::shared_ptr<quern::runner::Config> config = std::make_shared<quern::runner::Config>();
    quern::runner::JobSpec spec;
    std::vector<quern::model::Step> steps;
    bool stepDebug = false;
    std::shared_ptr<ActionDownloadCache> actionDownloads;  // the configuration's action cache, when one
};

// Holds references to the message and worker context; it is only used as a temporary inside
// ExecWorker, where both outlive it.
class JobTranslator {
public:
    // masks: the list the job's add-mask values go to.
    JobTranslator(const protocol::AgentJobRequestMessage& message, listener::WorkerContext& worker,
                  quern::runner::MaskListPtr masks)
        : message_(message), worker_(worker), masks_(std::move(masks)) {}

    // Builds the run; an error is the message of a failed initialisation.
    common::Status Translate(Translation& out);

private:
    const protocol::AgentJobRequestMessage& message_;
    listener::WorkerContext& worker_;
    quern::runner::MaskListPtr masks_;
};

// One record per step after the set-up record, each named by its step (names
// that need nothing of the running job interpolated now, with job's
// contexts), masked. Gives the RefNames of the records whose names were
// interpolated.
std::set<std::string> appendStepRecords(joblog::JobLogger& jobLogger, const protocol::AgentJobRequestMessage& message,
                                        const std::vector<quern::model::Step>& steps, quern::runner::PreparedJob& job,
                                        const JobMasker& masker) {
    // n is held as a 64-bit count so that n + i + 1 cannot overflow before the INT_MAX cap. With
    // three steps, the records get orders 4, 5 and 6.
    std::set<std::string> resolved;
    const auto n = static_cast<std::int64_t>(steps.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const auto& step = steps[static_cast<std::size_t>(i)];
        std::string name = step.Name;
        // The name falls back to the first non-empty of Uses, Run and ID, in that order.
        for (const auto* fallback : {&step.Uses, &step.Run, &step.ID}) {
            if (name.empty()) name = *fallback;
        }
        auto record = protocol::CreateTimelineEntry(message.JobID, step.ID, name);
        // Every message step whose context name matches overwrites the ID, so the last match wins.
        for (const auto& messageStep : message.Steps) {
            // A step without an ID keeps the record's own.
            if (messageStep.ContextName == step.ID && !messageStep.ID.empty()) record.ID = messageStep.ID;
        }
        // The check runs on the unmasked name, and masking follows, so any secret that
        // interpolation inserts is hidden too.
        if (nameResolvableEarly(record.Name)) {
            record.Name = job.InterpolateName(record.Name);
            resolved.insert(record.RefName);
        }
        record.Name = masker.Mask(record.Name);
        jobLogger.Append(std::move(record))->Order = static_cast<std::int32_t>(std::min<std::int64_t>(n + i + 1,
                                                                                                      INT_MAX));
    }
    return resolved;
}

// Each step that fails returns its error unchanged. out may already be partly filled, since
// out.steps is set before the later checks.
common::Status JobTranslator::Translate(Translation& out) {
    // The system connection is required; the job logger's client and trace, when it has a
    // connection, replace the connection's own.
    auto system = protocol::GetConnection(message_, "SystemVssConnection");
    if (!system) return common::Fail(system.error());
    auto* jobLogger = worker_.Logger();
    if (jobLogger->Connection) {
        system->Connection.Client = jobLogger->Connection->Client;
        system->Connection.Trace = jobLogger->Connection->Trace;
    }

    std::map<std::string, std::string> secrets;
    std::string token;
    // Every secret variable except the token keeps its own name. The token is stored as
    // GITHUB_TOKEN whether or not it is marked secret.
    for (const auto& [name, variable] : message_.Variables) {
        if (variable.IsSecret && name != "system.github.token") secrets[name] = variable.Value;
    }
    if (auto found = message_.Variables.find("system.github.token"); found != message_.Variables.end()) {
        secrets["GITHUB_TOKEN"] = found->second.Value;
        token = found->second.Value;
    }

    // The github context is required, both here and later as a map.
    auto githubData = message_.ContextData.find("github");
    if (githubData == message_.ContextData.end()) return common::Fail("missing github context in ContextData");
    auto githubRaw = githubData->second.ToRawObject();

    auto matrix = ConvertMatrixInstance(message_.ContextData);
    if (!matrix) return common::Fail(matrix.error());
    auto env = ConvertEnvironment(message_.EnvironmentVariables);
    if (!env) return common::Fail(env.error());
    const auto& data = system->Data;
    // An absent key reads as empty, so absent and empty service URLs are treated alike.
    auto dataValue = [&](const char* key) -> std::string {
        auto found = data.find(key);
        return found != data.end() ? found->second : std::string();
    };
    (*env)["ACTIONS_RUNTIME_URL"] = dataValue("PipelinesServiceUrl").empty() ? system->Connection.TenantURL
                                                                             : dataValue("PipelinesServiceUrl");
    (*env)["ACTIONS_RUNTIME_TOKEN"] = system->Connection.Token;
    // Cache, ID token and results URLs are set only when the service gave a non-empty value.
    if (auto url = dataValue("CacheServerUrl"); !url.empty()) (*env)["ACTIONS_CACHE_URL"] = url;
    // The ID token request token is the same connection token used as ACTIONS_RUNTIME_TOKEN.
    if (auto url = dataValue("GenerateIdTokenUrl"); !url.empty()) {
        (*env)["ACTIONS_ID_TOKEN_REQUEST_URL"] = url;
        (*env)["ACTIONS_ID_TOKEN_REQUEST_TOKEN"] = system->Connection.Token;
    }
    if (auto url = dataValue("ResultsServiceUrl"); !url.empty()) (*env)["ACTIONS_RESULTS_URL"] = url;
    // The cache service flag is set only for a value of "True", ignoring case.
    if (auto found = message_.Variables.find("actions_uses_cache_service_v2");
        found != message_.Variables.end() && common::EqualFold(found->second.Value, "True")) {
        (*env)["ACTIONS_CACHE_SERVICE_V2"] = "True";
    }
    auto defaults = ConvertDefaults(message_.Defaults);
    if (!defaults) return common::Fail(defaults.error());
    // ConvertSteps writes generated context names back into its argument, so it gets a copy and
    // the const message stays as received.
    auto messageSteps = message_.Steps;
    auto steps = ConvertSteps(messageSteps);
    if (!steps) return common::Fail(steps.error());
    out.steps = *steps;

    // Debug output is asked for by a secret or a variable of either name.
    for (const char* name : {"ACTIONS_STEP_DEBUG", "ACTIONS_RUNNER_DEBUG"}) {
        // A "true" (any case) or "1" under either name turns debug on; a later name cannot turn it
        // off again.
        if (auto found = message_.Variables.find(name); found != message_.Variables.end()) {
            out.stepDebug = out.stepDebug || common::EqualFold(found->second.Value, "true") ||
                            found->second.Value == "1";
        }
    }

    // Without a job container, the container node stays default-constructed.
    common::yaml::Node container;
    if (message_.JobContainer) {
        auto node = message_.JobContainer->ToYamlNode();
        if (!node) return common::Fail(node.error());
        container = std::move(*node);
    }
    // A job whose services cannot be read fails here rather than running
    // without them.
    auto services = ConvertServiceContainer(message_.JobServiceContainers);
    if (!services) return common::Fail(services.error());

    // github points into githubRaw, so the "job" entry written through it below changes githubRaw
    // itself.
    auto* github = githubRaw.Get<RawValue::StringMap>();
    if (github == nullptr) return common::Fail("Github ctx is not a map");
    // Without an event entry, the event JSON is the literal "null".
    std::string eventJSON = "null";
    if (auto event = github->find("event"); event != github->end()) {
        auto json = ToJSON(event->second);
        if (!json) return common::Fail(common::Errorf("cannot convert github.event to json: {}", json.error()));
        eventJSON = boost::json::serialize(*json);
    }

    auto& config = *out.config;
    config.ContainerDaemonSocket = containerDaemonSocket();
    config.Secrets = std::move(secrets);
    config.Token = token;
    config.Workdir = "./";
    // The single platform "dummy" matches the job's runs-on value set below, so the engine runs
    // the job directly on this machine.
    config.Platforms = {{"dummy", "-self-hosted"}};
    config.LogOutput = true;
    config.GitHubInstance = std::string(kPublicInstance);
    config.NoSkipCheckout = config.AutoRemove = config.ForcePull = config.ForceRebuild = true;
    // ActionCacheDir reads the configuration filled in just above, so this call must come after
    // those assignments.
    out.actionDownloads = actionDownloadCache(message_, system->Connection, token,
                                              quern::runner::ActionCacheDir(config));
    config.ActionCache = out.actionDownloads;
    // The runner's job hooks, from its own environment.
    config.JobStartedHook = common::LookupEnv("ACTIONS_RUNNER_HOOK_JOB_STARTED").value_or("");
    config.JobCompletedHook = common::LookupEnv("ACTIONS_RUNNER_HOOK_JOB_COMPLETED").value_or("");
    std::string workflowName;
    // Each of these five github entries must be text; the first one missing fails the translation.
    for (auto [key, target] : {std::pair{"event_name", &config.EventName},
                               {"server_url", &config.GitHubServerURL},
                               {"api_url", &config.GitHubAPIServerURL},
                               {"graphql_url", &config.GitHubGraphQlAPIServerURL},
                               {"workflow", &workflowName}}) {
        auto text = githubText(*github, key);
        if (!text) return common::Fail(text.error());
        *target = std::move(*text);
    }

    // A one-job workflow whose job condition is always(), so the job runs whatever its needs'
    // results were.
    auto workflow = std::make_shared<quern::model::Workflow>();
    quern::model::Job job;
    job.Name = message_.JobDisplayName;
    job.If.Kind = common::yaml::NodeKind::Scalar;
    job.If.Value = "always()";
    job.RawRunsOn.Kind = common::yaml::NodeKind::Scalar;
    job.RawRunsOn.Value = "dummy";
    job.Steps = *steps;
    job.Services = std::move(*services);
    job.RawContainer = std::move(container);
    workflow->Name = workflowName;
    workflow->Defaults.Run = *defaults;

    auto& spec = out.spec;
    // A fresh UUID names each translation's run.
    spec.Name = common::NewUUID();
    spec.Config = out.config;
    spec.Matrix = std::move(*matrix);
    spec.EventJSON = std::move(eventJSON);
    spec.Env = std::move(*env);
    // The same mask list the masker reads, so add-mask values found during the run also hide later
    // output.
    spec.Masks = masks_;
    spec.Results = std::make_shared<quern::runner::JobResults>();
    spec.Cancellation = worker_.JobExecCtx();
    // Every context is converted here, and github is replaced again after its job entry is set.
    for (const auto& [name, value] : message_.ContextData) spec.ContextData[name] = ToExprValue(value.ToRawObject());

    if (auto needs = message_.ContextData.find("needs"); needs != message_.ContextData.end()) {
        addNeeds(needs->second.ToRawObject(), *spec.Results, job);
    }
    // Outputs are accepted as ordered pairs or as a text-keyed map; a pair whose key or value is
    // not text is skipped.
    if (message_.JobOutputs) {
        if (auto outputs = message_.JobOutputs->ToRawObject()) {
            auto take = [&](const RawValue& key, const RawValue& value) {
                const auto* name = key.Get<std::string>();
                const auto* text = value.Get<std::string>();
                if (name != nullptr && text != nullptr) job.Outputs[*name] = *text;
            };
            if (const auto* pairs = outputs->Get<RawValue::Pairs>()) {
                for (const auto& pair : *pairs) take(pair.Key, pair.Value);
            } else if (const auto* map = outputs->Get<RawValue::StringMap>()) {
                for (const auto& [key, value] : *map) take(RawValue(key), value);
            }
        }
    }
    // github.job goes both into the spec and into the github map, which is then converted again
    // over the earlier entry.
    if (auto found = message_.Variables.find("system.github.job"); found != message_.Variables.end()) {
        spec.GithubJob = found->second.Value;
        (*github)["job"] = found->second.Value;
    }
    spec.ContextData["github"] = ToExprValue(githubRaw);
    // The workflow's only job is keyed by the message's job ID, which the spec names too.
    workflow->Jobs[message_.JobID] = std::move(job);
    spec.Workflow = std::move(workflow);
    spec.JobID = message_.JobID;
    return {};
}

}  // namespace

void ExecWorker(const protocol::AgentJobRequestMessage& message, listener::WorkerContext& worker) {
    auto* jobLogger = worker.Logger();
    if (jobLogger == nullptr) {  // the worker context was not initialised
        worker.FailInitJob(kInitFailure, "the job has no job logger");
        return;
    }
    // One masker serves the formatter, the spec's mask list, the step record names and the
    // timeline observer.
    auto masker = std::make_shared<const JobMasker>(message);
    auto formatter = std::make_shared<GhaFormatter>(masker);
    // Write results are discarded; a failed log write does not stop the job.
    auto log = common::log::Logger::New([jobLogger](std::string_view bytes) { (void)jobLogger->Write(bytes); },
                                        common::log::Level::Info, formatter);
    log->Info("Initialize translating the job request to vantrel/quern-cli (dorrick/quern)");

    Translation translation;
    // A translation failure ends the job before the process-wide logger is redirected or anything
    // runs.
    if (auto status = JobTranslator(message, worker, masker->Masks()).Translate(translation); !status) {
        worker.FailInitJob(kInitFailure, status.error().Message());
        return;
    }
    log->SetLevel(translation.stepDebug ? common::log::Level::Debug : common::log::Level::Info);

    // Lives until ExecWorker returns; being constructed first among the objects below, it is
    // destroyed last, after FinishJob.
    DefaultLoggerScope defaultLogger(*log);
    auto cacheDir = quern::runner::ActionCacheDir(*translation.config);
    std::error_code ec;
    // A directory that cannot be made only produces a warning; the job still runs.
    std::filesystem::create_directories(cacheDir, ec);  // 0777 less the process mask
    if (ec) {
        log->Warn("skerrow is be unable to access \"" + cacheDir + "\". You might want set one of the " +
                  "following environment variables XDG_CACHE_HOME, HOME to a user read and writeable location. " +
                  "Details: " + ec.message());
    }
    log->Info("Starting vantrel/quern-cli (dorrick/quern)");

    const auto& jobExec = worker.JobExecCtx();
    // The root context is not derived from the worker's execution context; cancellation reaches it
    // only through the helper thread, and cancelOnReturn cancels it on every return path.
    auto [root, cancelRoot] = common::Context::WithCancel(common::Context::Background());
    common::ScopeExit cancelOnReturn(cancelRoot);
    auto ctx = quern::core::WithLogger(root, common::log::Entry(log));
    ctx = quern::runner::WithJobLoggerFactory(ctx, std::make_shared<JobLoggerFactory>(log));
    quern::runner::PreparedJob job(translation.spec, ctx);
    auto resolved = appendStepRecords(*jobLogger, message, translation.steps, job, *masker);
    TimelineObserver timeline(jobLogger, masker);
    timeline.SetJob(&job, std::move(resolved));

    quern::runner::JobOutcome outcome;
    // A job already cancelled is never run; its default outcome has no error, and the result
    // becomes Canceled below.
    if (!jobExec.Done()) {
        // A cancelled job gets its chance to stop cleanly; after that its
        // context is cancelled under it.
        std::jthread hardCancel([root = root, cancelRoot = cancelRoot, jobExec] {
            auto [either, endEither] = common::Context::WithCancel(root);
            auto registration = jobExec.OnDone(endEither);
            either.Wait();
            if (root.Done()) return;
            if (!root.WaitFor(kHardCancelDelay)) return;
            cancelRoot();
        });
        outcome = job.Run(timeline);
        // Cancelling root here lets the helper thread's wait end; otherwise the jthread's join at
        // the end of this block could block forever on a job that was never cancelled.
        cancelRoot();
    }
    // Tarballs are removed whether or not the job ran.
    if (translation.actionDownloads) removeJobTarballs(*translation.actionDownloads, *log);

    // The result is Failed when the outcome has an error and Canceled when the execution context
    // is done, the latter taking precedence; otherwise it is Succeeded.
    std::string result(protocol::kResultSucceeded);
    if (auto failure = outcome.Error()) {
        log->Error(failure->Message());
        result = protocol::kResultFailed;
    }
    // Pending timeline updates are sent before the first record is completed and the job is
    // finished.
    timeline.Flush();

    listener::JobOutputs outputs;
    if (message.JobOutputs) {
        // Outputs are reported only when the message declared job outputs, and none is marked
        // secret.
        for (const auto& [name, value] : outcome.Outputs) outputs[name] = protocol::VariableValue{value, false};
    }
    if (jobExec.Done()) result = protocol::kResultCanceled;
    // Only the first record, the set-up one, is completed here with the job's result.
    if (!jobLogger->TimelineRecords.Value.empty()) jobLogger->TimelineRecords.Value.front().Complete(result);
    if (jobLogger->Logger) (void)jobLogger->Logger->Close();
    jobLogger->Finish();
    worker.FinishJob(result, outputs);
}

}  // namespace skerrow::bridge
