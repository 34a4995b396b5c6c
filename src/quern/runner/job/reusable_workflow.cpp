/*
 * Runs a job that calls another workflow: callLocal or callRemote finds and parses the called
 * file, and runCalledWorkflow checks the nesting depth and the workflow_call trigger, evaluates
 * inputs and secrets with the caller's contexts and runs the workflow as a nested plan; finish
 * then records the calling job's result. The nested jobs reach the caller through a shared
 * WorkflowCall that carries the inputs, secrets and depth, plus the repository and ref a remote
 * file came from, which later ./ calls inside it reuse.
 */
#include "quern/runner/job/reusable_workflow.h"

#include <re2/re2.h>

#include "quern/core/call_context.h"
#include "quern/expr/yaml_value.h"
#include "quern/planner/workflow_planner.h"
#include "quern/runner/action/git_action_cache.h"
#include "quern/runner/job/job_executor.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/job/run_plan.h"
#include "quern/runner/step/container_file.h"

namespace quern::runner {

using common::Context;
using common::Error;
using common::Fail;
using common::Status;

namespace {

// A caller's value for an input of the declared type: booleans and numbers
// must have that type, anything scalar serves as a string.
common::Result<expr::Value> typedInput(const std::string& name, const std::string& type, expr::Value value) {
    const auto kind = value.Kind();
    // A string input takes any primitive, an unknown type takes any value, and boolean and number
    // need that exact kind: a number input given the string "3" fails, and a string input given 3
    // becomes its string form.
    const bool fits = type == "boolean"  ? kind == expr::ValueKind::Boolean
                      : type == "number" ? kind == expr::ValueKind::Number
                      : type == "string" ? value.IsPrimitive()
                                         : true;
    if (!fits) {
        return Fail(common::Errorf("input '{}' is of type {}, but the caller gives a {}", name, type,
                                   expr::ValueKindName(kind)));
    }
    if (type == "string" && kind != expr::ValueKind::String) return expr::Value(value.ConvertToString());
    return value;
}

// The inputs the calling job hands the workflow: its with: values, else the
// declared defaults, evaluated with the caller's contexts.
common::Result<expr::Object> callInputs(const Context& ctx, RunContext& caller, const model::Job& job,
                                        const model::Workflow& workflow) {
    const auto declared = workflow.WorkflowCallConfig().Inputs;
    // Unknown names are rejected before any value is evaluated, so one stray key fails the call
    // whatever else is given.
    for (const auto& [name, value] : job.With) {
        if (!declared.contains(name)) {
            return Fail(common::Errorf("input '{}' is not defined in the called workflow '{}'", name, workflow.File));
        }
    }
    expr::Object inputs;
    auto& evaluator = caller.jobEvaluator(ctx);
    // Each declared input takes the caller's value, else its default; a required one with neither
    // fails, and an optional one is left out of inputs.
    for (const auto& [name, input] : declared) {
        auto given = job.With.find(name);
        common::yaml::Node node;
        if (given != job.With.end()) {
            node = given->second;
        } else if (input.Default.Kind != common::yaml::NodeKind::None) {
            node = input.Default;
        } else if (input.Required) {
            return Fail(common::Errorf("input '{}' is required by the called workflow '{}' but not given", name,
                                       workflow.File));
        } else {
            continue;
        }
        // The node is evaluated with the caller's job-level evaluator before it becomes a value,
        // so with: can use the caller's contexts.
        if (auto status = evaluator.EvaluateYamlNode(ctx, node); !status) {
            return Fail(Error::Wrap(fmt::format("input '{}'", name), status.error()));
        }
        auto value = expr::FromYAMLNode(node);
        if (!value) return Fail(Error::Wrap(fmt::format("input '{}'", name), value.error()));
        // An input with no declared type passes on as evaluated, with no check.
        auto typed = input.Type.empty() ? std::move(*value) : typedInput(name, input.Type, std::move(*value));
        if (!typed) return Fail(typed.error());
        inputs.insert_or_assign(name, std::move(*typed));
    }
    return inputs;
}

// The secrets a calling job names must be declared by the workflow, and
// those it declares required must be named; a caller that inherits its
// secrets hands over whatever it has, unchecked.
Status checkSecrets(const model::Job& job, const model::Workflow& workflow) {
    if (job.InheritSecrets()) return {};
    const auto declared = workflow.WorkflowCallConfig().Secrets;
    // A job with no secrets: mapping counts as naming none, so any required secret fails the call.
    const auto given = job.Secrets().value_or(std::map<std::string, std::string>{});
    for (const auto& [name, value] : given) {
        if (!declared.contains(name)) {
            return Fail(common::Errorf("secret '{}' is not defined in the called workflow '{}'", name, workflow.File));
        }
    }
    for (const auto& [name, secret] : declared) {
        if (secret.Required && !given.contains(name)) {
            return Fail(common::Errorf("secret '{}' is required by the called workflow '{}' but not given", name,
                                       workflow.File));
        }
    }
    return {};
}

// The secrets the calling job hands the workflow: its secrets: mapping,
// interpolated with the caller's contexts, or with inherit its own secrets;
// GITHUB_TOKEN is always there.
std::map<std::string, std::string> callSecrets(const Context& ctx, RunContext& caller, const model::Job& job) {
    std::map<std::string, std::string> secrets;
    // An explicit secrets: mapping is looked at first, so inherit applies only without one.
    if (auto given = job.Secrets()) {
        auto& evaluator = caller.jobEvaluator(ctx);
        for (const auto& [name, value] : *given) secrets[name] = evaluator.Interpolate(ctx, value);
    } else if (job.InheritSecrets()) {
        // Inheriting inside a called workflow passes on the secrets its own caller handed over,
        // not the configured ones.
        secrets = caller.Call ? caller.Call->Secrets : caller.Config->Secrets;
    }
    // emplace does not overwrite, so a GITHUB_TOKEN the caller names or inherits stays; the
    // configured token fills in only when there is none.
    if (!caller.Config->Token.empty()) secrets.emplace("GITHUB_TOKEN", caller.Config->Token);
    return secrets;
}

// Plans the one workflow of planner for workflow_call and runs it for the
// calling job rc; repository and ref name where its file came from (empty
// for the local workspace).
Status runCalledWorkflow(const Context& ctx, RunContext& rc, const planner::WorkflowPlanner& planner,
                         std::string repository = {}, std::string ref = {}) {
    auto* job = rc.Job();
    const auto& workflow = planner.Workflows().front();
    // The top workflow counts as level 1, so its call is level 2 and each call from within a
    // called workflow is one more: top calls A (2), A calls B (3).
    const int depth = rc.Call ? rc.Call->Depth + 1 : 2;
    if (depth > kMaxWorkflowDepth) {
        return Fail(common::Errorf("'{}' cannot be called: workflows nest at most {} levels deep", job->Uses,
                                   kMaxWorkflowDepth));
    }
    auto events = workflow->On();
    // Only workflows that list workflow_call among their triggers may be called.
    if (std::find(events.begin(), events.end(), "workflow_call") == events.end()) {
        return Fail(common::Errorf("'{}' is not a reusable workflow: its triggers (on:) lack workflow_call",
                                   job->Uses));
    }
    auto planned = planner.PlanEvent("workflow_call");
    if (planned.Error) return Fail(*planned.Error);

    // Inputs are evaluated before secrets are checked, so an input error is the one reported when
    // both are wrong.
    auto inputs = callInputs(ctx, rc, *job, *workflow);
    if (!inputs) return Fail(inputs.error());
    if (auto checked = checkSecrets(*job, *workflow); !checked) return Fail(checked.error());
    // Shared by the nested plan's jobs and the called context below; Caller is a plain pointer to
    // rc.
    auto call = std::make_shared<WorkflowCall>();
    call->Caller = &rc;
    call->Inputs = std::move(*inputs);
    call->Secrets = callSecrets(ctx, rc, *job);
    call->Depth = depth;
    call->Repository = std::move(repository);
    call->Ref = std::move(ref);

    PlanSpec spec;
    spec.Plan = std::move(planned.Plan);
    spec.Config = rc.Config;
    spec.EventJSON = rc.EventJSON;
    spec.Cancellation = core::JobCancelContext(ctx);
    spec.Call = call;
    // NoJobObserver: the nested jobs' progress is not reported to the caller's observer.
    auto outcome = RunPlan(spec, NoJobObserver(), ctx);

    // The workflow's outputs, from what its jobs gave.
    RunContext called;
    called.Config = rc.Config;
    called.Run = {workflow, ""};
    called.EventJSON = rc.EventJSON;
    called.Call = call;
    called.caller = &rc;
    // The plan's results are keyed by workflow; when this one has none, the fresh empty JobResults
    // stays.
    if (auto results = outcome.Results.find(workflow.get()); results != outcome.Results.end()) {
        called.Results = results->second;
    }
    setJobOutputs(ctx, called);

    // A plan that did not succeed yet gave no error counts as cancelled, so the call still fails
    // with a message.
    std::vector<Error> errors = outcome.Errors;
    if (outcome.Failure) errors.push_back(*outcome.Failure);
    else if (!outcome.Succeeded && errors.empty())
        errors.push_back(common::Errorf("the called workflow was cancelled"));
    // The result is set here and again by finish from the returned status, which agrees with it.
    setJobResult(ctx, rc, rc, errors.empty());
    if (!errors.empty()) return Fail(Error::Join(errors));
    return {};
}

}  // namespace

std::string RemoteReusableWorkflow::CloneURL() const { return URL + "/" + Org + "/" + Repo; }

std::optional<RemoteReusableWorkflow> newRemoteReusableWorkflow(const std::string& uses) {
    // Owner and repository hold no "/", the file name no "@", and the ref is all after that "@":
    // o/r/.github/workflows/ci.yml@v1 gives o, r, ci.yml, v1.
    static const RE2 form(R"(^([^/]+)/([^/]+)/\.github/workflows/([^@]+)@(.*)$)");
    RemoteReusableWorkflow parsed;
    if (!RE2::FullMatch(uses, form, &parsed.Org, &parsed.Repo, &parsed.Filename, &parsed.Ref)) return std::nullopt;
    parsed.URL = "https://github.com";
    return parsed;
}

namespace {

// Calls the workflow uses names in another repository
// ("owner/repo/.github/workflows/file@ref").
Status callRemote(const Context& ctx, RunContext& rc, const std::string& uses) {
    auto remote = newRemoteReusableWorkflow(uses);
    if (!remote) {
        return Fail(
            common::Errorf("expected format {{owner}}/{{repo}}/.github/workflows/{{filename}}@{{ref}}. "
                           "Actual '{}' Input string was not in a correct format",
                           uses));
    }
    auto github = rc.getGithubContext(ctx);
    remote->URL = github.ServerURL;
    const auto cacheDir = remote->Org + "/" + remote->Repo;
    auto cache = actionCacheOf(*rc.Config);
    // Fetches the ref with the github context's token and yields the commit whose file is read.
    auto commit = cache->Fetch(ctx, cacheDir, remote->CloneURL(), remote->Ref, github.Token);
    if (!commit) {
        return Fail(Error::Wrap(fmt::format("failed to fetch \"{}\" version \"{}\"", remote->CloneURL(), remote->Ref),
                                commit.error()));
    }
    const auto path = ".github/workflows/" + remote->Filename;
    auto archive = cache->GetTarArchive(ctx, cacheDir, *commit, path);
    if (!archive) return Fail(archive.error());
    auto text = readFirstTarEntry(**archive);
    if (!text) return Fail(text.error());
    if (text->empty()) {
        return Fail(common::Errorf("the called workflow '{}': {} is empty or not in {} at {}", uses, path, cacheDir,
                                   remote->Ref));
    }
    auto planner = planner::NewSingleWorkflowPlanner(remote->Filename, *text);
    if (!planner) return Fail(planner.error());
    // "./" calls inside it name the same commit; a cache key that is no
    // commit (a short SHA's download) leaves the ref.
    return runCalledWorkflow(ctx, rc, **planner, remote->Org + "/" + remote->Repo,
                             IsFullCommitSha(*commit) ? *commit : remote->Ref);
}

Status callLocal(const Context& ctx, RunContext& rc, const std::string& workdir, const std::string& uses) {
    // Drops a leading "./" or "$/" only: "./.github/workflows/b.yml" becomes
    // ".github/workflows/b.yml".
    auto relative = uses.substr(uses.starts_with("./") || uses.starts_with("$/") ? 2 : 0);
    // Inside a workflow of another repository, the call names a workflow
    // of that repository.
    if (rc.Call && !rc.Call->Repository.empty()) {
        // Becomes a remote uses such as o/r/.github/workflows/b.yml@<ref>, so the relative path
        // must start with .github/workflows/ to match the remote form.
        return callRemote(ctx, rc, rc.Call->Repository + "/" + relative + "@" + rc.Call->Ref);
    }
    auto planner = planner::NewWorkflowPlanner(workdir + "/" + relative, true, false);
    if (!planner) return Fail(Error::Wrap(fmt::format("cannot read the called workflow '{}'", uses), planner.error()));
    // A path that names no workflow file yields no workflows, and runCalledWorkflow needs one at
    // front().
    if ((*planner)->Workflows().empty()) {
        return Fail(common::Errorf("the called workflow '{}' is no .yml or .yaml file", uses));
    }
    return runCalledWorkflow(ctx, rc, **planner);
}

// The calling job's result from how its call went.
Status finish(const Context& ctx, RunContext& rc, Status status) {
    setJobResult(ctx, rc, rc, bool(status));
    return status;
}

}  // namespace

core::Executor newReusableWorkflowExecutor(RunContext& rc, std::string workdir, std::string uses) {
    // rc is held by reference, so it must outlive the executor; workdir and uses are moved in.
    return [&rc, workdir = std::move(workdir), uses = std::move(uses)](const Context& ctx) -> Status {
        return finish(ctx, rc, callLocal(ctx, rc, workdir, uses));
    };
}

core::Executor newRemoteReusableWorkflowExecutor(RunContext& rc) {
    // The uses string is read from the job when the executor runs, not when it is made.
    return [&rc](const Context& ctx) -> Status { return finish(ctx, rc, callRemote(ctx, rc, rc.Job()->Uses)); };
}

}  // namespace quern::runner
