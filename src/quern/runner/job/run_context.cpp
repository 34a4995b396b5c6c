/*
 * Builds the parts of a job's run context that come from its configuration: the job copy with its
 * defaults, the base environment, display names, and the github context with the GITHUB_* and
 * runtime variables derived from it. getGithubContext layers these in order: the config env, the
 * execution environment's paths, the service's context data, defaults, the event payload and git
 * discovery. Git discovery is cached in gitDiscovered and reused while the fields it starts from
 * stay the same. withGithubEnv then writes that context into a step environment.
 */
#include "quern/runner/job/run_context.h"

#include <boost/json.hpp>
#include <charconv>

#include "common/env.h"
#include "common/json_boost.h"
#include "quern/core/call_context.h"
#include "quern/expr/json_value.h"
#include "quern/runner/job/auth_token.h"

namespace quern::runner {

namespace {

std::string lookup(const StringMap& map, const std::string& key) {
    auto found = map.find(key);
    // A missing key reads as empty text, so absent and empty are alike to callers.
    return found != map.end() ? found->second : "";
}

// Overlays the "github" map of the context data, entries that are null or
// empty text left out.
void mergeGitHubContextWithContextData(const expr::Object& contextData, model::GithubContext& github) {
    auto found = contextData.find("github");
    if (found == contextData.end() || found->second.Kind() != expr::ValueKind::Object) return;
    boost::json::value json;
    // Round-trips through JSON: github is encoded, the context data's entries overlay its keys,
    // and the whole is decoded back; if decoding fails, github is left as it was.
    common::json::EncodeValue(github, json);
    auto& object = json.as_object();
    for (const auto& [key, value] : found->second.AsObject().GetEnumerator()) {
        // Null and empty strings are skipped so they cannot blank out a field the configuration
        // set; values that fail to become JSON are skipped too.
        if (value.IsNull() || (value.Kind() == expr::ValueKind::String && value.AsString().empty())) continue;
        auto text = expr::ToJSONText(value, {.Indent = 0});
        if (!text) continue;
        auto parsed = common::json::ParseValue(*text);
        if (parsed) object[key] = std::move(*parsed);
    }
    model::GithubContext merged;
    if (common::json::DecodeValue(json, merged, "github")) github = std::move(merged);
}

// Whether git would start from the same fields as before.
bool sameGitInputs(const model::GithubContext& a, const model::GithubContext& b) {
    // These are the fields git discovery reads or fills, so equal inputs mean a cached discovery
    // still holds.
    return a.Repository == b.Repository && a.RepositoryOwner == b.RepositoryOwner && a.Ref == b.Ref && a.Sha == b.Sha &&
           a.Event == b.Event;
}

// ImageOS of a runs-on label: "ubuntu20" for ubuntu-latest; otherwise the
// label without its first "-", cut before its first ".".
std::string imageOS(const std::string& label) {
    if (label == "ubuntu-latest") return "ubuntu20";
    auto image = label;
    if (auto dash = image.find('-'); dash != std::string::npos) image.erase(dash, 1);
    // Example: "windows-2019" gives "windows2019", and "macos-12.4" gives "macos12".
    if (auto dot = image.find('.'); dot != std::string::npos) image.resize(dot);
    return image;
}

}  // namespace

std::string RunContext::String() const {
    // Without a workflow the first part is empty: "/build".
    auto name = fmt::format("{}/{}", Run.Workflow ? Run.Workflow->Name : "", Name);
    if (caller != nullptr) return fmt::format("{}/{}", caller->Name, name);
    return name;
}

ExpressionEvaluator& RunContext::jobEvaluator(const common::Context& ctx) {
    // Created once and kept, so later calls share one evaluator.
    if (!ExprEval) ExprEval = NewExpressionEvaluator(ctx);
    return *ExprEval;
}

std::string RunContext::InterpolateName(const common::Context& ctx, std::string_view name) {
    auto interpolated = jobEvaluator(ctx).TryInterpolate(ctx, name);
    if (interpolated) return std::move(*interpolated);
    // emplace reports a new insert only the first time, which keeps the warning to one per name.
    if (failedNames_.emplace(name).second) {
        core::Logger(ctx).Warnf("the name '{}' is shown as written: {}", name, interpolated.error().Message());
    }
    return std::string(name);
}

model::Job* RunContext::Job() {
    const auto* parsed = Run.Job();
    if (parsed == nullptr) return nullptr;
    // The copy is taken again when Run points at another parsed job; SetDefaults works on the
    // copy, and the returned pointer points into job_, whose contents change with the next copy.
    if (!job_ || jobSource_ != parsed) {
        job_ = *parsed;
        job_->SetDefaults(Run.JobID);
        jobSource_ = parsed;
    }
    return &*job_;
}

std::vector<model::Step>* RunContext::steps() {
    auto* job = Job();
    return job != nullptr ? &job->Steps : nullptr;
}

// Stored under the job ID in the Results shared with the rest of the run, where later jobs read
// it.
void RunContext::result(JobStatus result) { Results->Set(Run.JobID, result); }

std::string RunContext::ActionCacheDir() const { return runner::ActionCacheDir(*Config); }

StringMap RunContext::buildEnv() {
    StringMap env;
    if (const auto* job = Job()) {
        // The workflow and job env apply only when the job exists; later loops overwrite earlier
        // keys, so Config.Env beats the job's env, which beats the workflow's.
        for (const auto& [key, value] : Run.Workflow->Env) env[key] = value;
        for (const auto& [key, value] : job->Environment()) env[key] = value;
    }
    for (const auto& [key, value] : Config->Env) env[key] = value;
    return env;
}

model::GithubContext RunContext::getGithubContext(const common::Context& ctx) {
    const auto& config = *Config;
    model::GithubContext github;
    github.Workflow = Run.Workflow ? Run.Workflow->Name : "";
    github.RunAttempt = lookup(config.Env, "GITHUB_RUN_ATTEMPT");
    github.RunID = lookup(config.Env, "GITHUB_RUN_ID");
    github.RunNumber = lookup(config.Env, "GITHUB_RUN_NUMBER");
    github.Actor = config.Actor;
    github.EventName = config.EventName;
    github.Token = config.Token;
    github.Action = CurrentStep;
    github.Job = Run.JobID;
    github.ActionPath = ActionPath;
    // These two come from the job environment, not from Config.Env.
    github.ActionRepository = Environment.Lookup("GITHUB_ACTION_REPOSITORY");
    github.ActionRef = Environment.Lookup("GITHUB_ACTION_REF");
    github.RepositoryOwner = lookup(config.Env, "GITHUB_REPOSITORY_OWNER");
    github.RetentionDays = lookup(config.Env, "GITHUB_RETENTION_DAYS");
    github.RunnerPerflog = lookup(config.Env, "RUNNER_PERFLOG");
    github.RunnerTrackingID = lookup(config.Env, "RUNNER_TRACKING_ID");
    github.Repository = lookup(config.Env, "GITHUB_REPOSITORY");
    github.Ref = lookup(config.Env, "GITHUB_REF");
    github.Sha = lookup(config.Env, "SHA_REF");
    github.RefName = lookup(config.Env, "GITHUB_REF_NAME");
    github.RefType = lookup(config.Env, "GITHUB_REF_TYPE");
    github.BaseRef = lookup(config.Env, "GITHUB_BASE_REF");
    github.HeadRef = lookup(config.Env, "GITHUB_HEAD_REF");
    github.Workspace = lookup(config.Env, "GITHUB_WORKSPACE");
    // With an execution environment, paths are given as that environment sees them.
    if (JobContainer) {
        github.EventPath = JobContainer->GetQuernPath() + "/workflow/event.json";
        github.Workspace = JobContainer->ToContainerPath(config.Workdir);
        auto stageFile = [&](const char* variable) {
            auto file = lookup(StageFiles, variable);
            // A stage file that is not set stays empty rather than becoming a bare directory path.
            return file.empty() ? file : JobContainer->GetQuernPath() + "/" + file;
        };
        github.Env = stageFile("GITHUB_ENV");
        github.Path = stageFile("GITHUB_PATH");
    }
    // Context data overrides what came from the configuration, while the defaults below fill only
    // fields both left empty.
    mergeGitHubContextWithContextData(ContextData, github);
    if (github.RunAttempt.empty()) github.RunAttempt = "1";
    if (github.RunID.empty()) github.RunID = "1";
    if (github.RunNumber.empty()) github.RunNumber = "1";
    if (github.RetentionDays.empty()) github.RetentionDays = "0";
    if (github.RunnerPerflog.empty()) github.RunnerPerflog = "/dev/null";
    if (github.Actor.empty()) github.Actor = "dorrick/quern";

    if (!EventJSON.empty()) {
        boost::system::error_code error;
        auto payload = boost::json::parse(EventJSON, error);
        // A payload that is not a JSON object is logged, and Event keeps whatever it had.
        if (error || !payload.is_object()) {
            core::Logger(ctx).Errorf("unable to Unmarshal event '{}': {}", EventJSON,
                                     error ? error.message() : "not a JSON object");
        } else {
            github.Event = std::move(payload.as_object());
        }
    }
    github.SetBaseAndHeadRef();
    // Example: a second call in the same job with unchanged repository, owner, ref, sha and
    // payload copies the discovered fields instead of asking git again.
    if (gitDiscovered && sameGitInputs(gitDiscovered->first, github)) {
        const auto& after = gitDiscovered->second;
        github.Repository = after.Repository;
        github.RepositoryOwner = after.RepositoryOwner;
        github.Ref = after.Ref;
        github.Sha = after.Sha;
        github.Event = after.Event;
    } else {
        // before is taken ahead of git, so later calls compare against what git started from, not
        // what it filled.
        auto before = github;
        github.SetRepositoryAndOwner(ctx, config.GetGitHubInstance(), config.RemoteName, config.Workdir);
        // Git fills only the Ref and Sha the context does not already hold.
        if (github.Ref.empty()) github.SetRef(ctx, config.DefaultBranch, config.Workdir);
        if (github.Sha.empty()) github.SetSha(ctx, config.Workdir);
        gitDiscovered = std::make_shared<const std::pair<model::GithubContext, model::GithubContext>>(std::move(before),
                                                                                                      github);
    }
    github.SetRefTypeAndName();

    if (github.ServerURL.empty()) github.ServerURL = config.GetGitHubServerURL();
    if (github.APIURL.empty()) github.APIURL = config.GetGitHubAPIServerURL();
    if (github.GraphQLURL.empty()) github.GraphQLURL = config.GetGitHubGraphQlAPIServerURL();
    // Config.Env overrides unconditionally, beating both the context data and the configuration's
    // default URLs.
    if (auto url = config.Env.find("GITHUB_SERVER_URL"); url != config.Env.end()) github.ServerURL = url->second;
    if (auto url = config.Env.find("GITHUB_API_URL"); url != config.Env.end()) github.APIURL = url->second;
    if (auto url = config.Env.find("GITHUB_GRAPHQL_URL"); url != config.Env.end()) github.GraphQLURL = url->second;
    return github;
}

void RunContext::withGithubEnv(const common::Context& ctx, const model::GithubContext& github, StringMap& env) {
    env["CI"] = "true";
    env["GITHUB_WORKFLOW"] = github.Workflow;
    env["GITHUB_RUN_ATTEMPT"] = github.RunAttempt;
    env["GITHUB_RUN_ID"] = github.RunID;
    env["GITHUB_RUN_NUMBER"] = github.RunNumber;
    env["GITHUB_ACTION"] = github.Action;
    env["GITHUB_ACTION_PATH"] = github.ActionPath;
    env["GITHUB_ACTION_REPOSITORY"] = github.ActionRepository;
    env["GITHUB_ACTION_REF"] = github.ActionRef;
    env["GITHUB_ACTIONS"] = "true";
    env["GITHUB_ACTOR"] = github.Actor;
    env["GITHUB_REPOSITORY"] = github.Repository;
    env["GITHUB_EVENT_NAME"] = github.EventName;
    env["GITHUB_EVENT_PATH"] = github.EventPath;
    env["GITHUB_WORKSPACE"] = github.Workspace;
    env["GITHUB_SHA"] = github.Sha;
    env["GITHUB_REF"] = github.Ref;
    env["GITHUB_REF_NAME"] = github.RefName;
    env["GITHUB_REF_TYPE"] = github.RefType;
    env["GITHUB_JOB"] = github.Job;
    env["GITHUB_REPOSITORY_OWNER"] = github.RepositoryOwner;
    env["GITHUB_RETENTION_DAYS"] = github.RetentionDays;
    env["RUNNER_PERFLOG"] = github.RunnerPerflog;
    env["RUNNER_TRACKING_ID"] = github.RunnerTrackingID;
    env["GITHUB_BASE_REF"] = github.BaseRef;
    env["GITHUB_HEAD_REF"] = github.HeadRef;
    env["GITHUB_SERVER_URL"] = github.ServerURL;
    env["GITHUB_API_URL"] = github.APIURL;
    env["GITHUB_GRAPHQL_URL"] = github.GraphQLURL;
    // Runtime variables are set only when an artifact server path is configured.
    if (!Config->ArtifactServerPath.empty()) setActionRuntimeVars(ctx, env);
    // When the labels cannot be evaluated, ImageOS is not set here.
    if (auto labels = runsOnPlatformNames(ctx)) {
        for (const auto& label : *labels) {
            // Each non-empty label overwrites ImageOS, so the last one wins: [ubuntu-latest,
            // windows-2019] gives windows2019.
            if (!label.empty()) env["ImageOS"] = imageOS(label);
        }
    }
}

void RunContext::setActionRuntimeVars(const common::Context& ctx, StringMap& env) {
    auto url = common::LookupEnv("ACTIONS_RUNTIME_URL");
    // The process's ACTIONS_RUNTIME_URL wins; when it is unset or empty, the configured artifact
    // server address and port are used.
    if (!url || url->empty()) {
        url = fmt::format("http://{}:{}/", Config->ArtifactServerAddr, Config->ArtifactServerPort);
    }
    env["ACTIONS_RUNTIME_URL"] = *url;
    env["ACTIONS_RESULTS_URL"] = *url;

    auto token = common::LookupEnv("ACTIONS_RUNTIME_TOKEN");
    if (!token || token->empty()) {
        // No GITHUB_RUN_ID gives 1, and one that is not wholly a number gives 0: "42" gives 42,
        // and "4x" gives 0.
        std::int64_t runID = 1;
        if (auto found = Config->Env.find("GITHUB_RUN_ID"); found != Config->Env.end()) {
            const auto& text = found->second;
            auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), runID);
            if (failed != std::errc() || end != text.data() + text.size()) runID = 0;
        }
        auto created = CreateAuthorizationToken(runID, runID, runID);
        // When creation fails, the error is logged and the variable is set empty.
        if (created) token = std::move(*created);
        else core::Logger(ctx).Errorf("no ACTIONS_RUNTIME_TOKEN for the step: {}", created.error());
    }
    // Steps get the token: the job's log hides it.
    if (token) AddMask(*token);
    env["ACTIONS_RUNTIME_TOKEN"] = token.value_or("");
}

}  // namespace quern::runner
