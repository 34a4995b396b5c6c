/*
 * Builds the environment and the github context that a run's steps see. GetEnv merges environments
 * once and caches the result in Env. getGithubContext fills the github context from the
 * configuration's environment, the job container, the context data and the event payload. It then
 * lets the git helpers fill what is still empty and applies the URL overrides last. The order of
 * these steps decides which source wins for each field.
 */
#include "quern/runner/run_context.h"

#include <boost/json.hpp>

#include "common/json.h"
#include "quern/core/call_context.h"
#include "quern/expr/json_value.h"

namespace quern::runner {

namespace {

std::string lookup(const StringMap& map, const std::string& key) {
    auto found = map.find(key);
    // A missing key reads as empty text, which later steps treat as unset.
    return found != map.end() ? found->second : "";
}

// Overlays the "github" map of the context data, entries that are null or
// empty text left out.
void mergeGitHubContextWithContextData(const expr::Object& contextData, model::GithubContext& github) {
    auto found = contextData.find("github");
    // Only an object under "github" is merged; anything else leaves github as it was.
    if (found == contextData.end() || found->second.Kind() != expr::ValueKind::Object) return;
    boost::json::value json;
    // The context is round-tripped through JSON, so each key of the context data replaces the
    // field with that JSON name.
    common::json::EncodeValue(github, json);
    auto& object = json.as_object();
    for (const auto& [key, value] : found->second.AsObject().GetEnumerator()) {
        // Null and empty-text values are skipped so they cannot blank a field already set. A value
        // that fails to convert or parse is skipped too.
        if (value.IsNull() || (value.Kind() == expr::ValueKind::String && value.AsString().empty())) continue;
        auto text = expr::ToJSONText(value, {.Indent = 0});
        if (!text) continue;
        auto parsed = common::json::ParseValue(*text);
        if (parsed) object[key] = std::move(*parsed);
    }
    model::GithubContext merged;
    // If the merged JSON does not decode, github is left unchanged rather than partly merged.
    if (common::json::DecodeValue(json, merged, "github")) github = std::move(merged);
}

}  // namespace

StringMap& RunContext::GetEnv() {
    // Built on the first call only, from the workflow env, then the job's, then Config->Env, each
    // overriding keys of the earlier ones. Without a job, only Config->Env is used, and later
    // changes to these sources are not seen.
    if (!Env) {
        Env.emplace();
        if (const auto* job = Run.Job()) {
            for (const auto& [key, value] : Run.Workflow->Env) (*Env)[key] = value;
            for (const auto& [key, value] : job->Environment()) (*Env)[key] = value;
        }
        for (const auto& [key, value] : Config->Env) (*Env)[key] = value;
    }
    (*Env)["QUERN"] = "true";
    return *Env;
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
    // GetEnv is used here rather than config.Env, so the workflow and job env can supply the next
    // two values.
    const auto& env = GetEnv();
    github.ActionRepository = lookup(env, "GITHUB_ACTION_REPOSITORY");
    github.ActionRef = lookup(env, "GITHUB_ACTION_REF");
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
    // In a container, the event path and the workspace are container paths, replacing
    // GITHUB_WORKSPACE from the environment.
    if (JobContainer) {
        github.EventPath = JobContainer->GetQuernPath() + "/workflow/event.json";
        github.Workspace = JobContainer->ToContainerPath(config.Workdir);
    }
    // Context data is merged after the environment, so its non-empty values win. It comes before
    // the defaults, which apply only to fields still empty.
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
        // A payload that is not valid JSON or not an object is logged, and github.Event stays
        // unset.
        if (error || !payload.is_object()) {
            core::Logger(ctx).Errorf("unable to Unmarshal event '{}': {}", EventJSON,
                                     error ? error.message() : "not a JSON object");
        } else {
            github.Event = std::move(payload.as_object());
        }
    }
    github.SetBaseAndHeadRef();
    github.SetRepositoryAndOwner(ctx, config.GetGitHubInstance(), config.RemoteName, config.Workdir);
    // Ref and Sha are looked up from the work directory only when no earlier source set them.
    if (github.Ref.empty()) github.SetRef(ctx, config.DefaultBranch, config.Workdir);
    if (github.Sha.empty()) github.SetSha(ctx, config.Workdir);
    github.SetRefTypeAndName();

    if (github.ServerURL.empty()) github.ServerURL = config.GetGitHubServerURL();
    if (github.APIURL.empty()) github.APIURL = config.GetGitHubAPIServerURL();
    if (github.GraphQLURL.empty()) github.GraphQLURL = config.GetGitHubGraphQlAPIServerURL();
    // The environment's URLs are applied last, overriding both the config's values and any value
    // from the context data.
    if (auto url = config.Env.find("GITHUB_SERVER_URL"); url != config.Env.end()) github.ServerURL = url->second;
    if (auto url = config.Env.find("GITHUB_API_URL"); url != config.Env.end()) github.APIURL = url->second;
    if (auto url = config.Env.find("GITHUB_GRAPHQL_URL"); url != config.Env.end()) github.GraphQLURL = url->second;
    return github;
}

}  // namespace quern::runner
