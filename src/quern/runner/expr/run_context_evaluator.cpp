// The evaluators a run context hands out: the contexts of the job, or of one
// of its steps, gathered into an evaluation environment.
#include <boost/json.hpp>

#include "common/strings.h"
#include "quern/expr/json_value.h"
#include "quern/expr/yaml_value.h"
#include "quern/runner/expr/hash_files.h"
#include "quern/runner/job/run_context.h"

namespace quern::runner {

namespace {

// An environment that holds the values it does not reference.
struct OwnedEnvironment : EvaluationEnvironment {
    // Storage that the environment's Github, Job, Env, Steps and Jobs pointers are set to when the
    // values must be copied; it lives as long as the interpreter holds the environment.
    model::GithubContext github;
    model::JobContext job;
    StringMap env;
    std::map<std::string, model::StepResult> steps;
    std::map<std::string, WorkflowCallResult> jobs;
};

// Only ASCII A-Z are folded; every other byte, UTF-8 included, is kept, so "INPUT_Name" gives
// "name".
std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The inputs: those a caller hands a called workflow, the "INPUT_"
// variables of env (the rest of the name in lower case), then, for a manual
// run, the declared inputs from the payload or
// their defaults (a boolean input is true only for the text "true").
expr::Object getEvaluatorInputs(RunContext& rc, const StringMap& env, const model::GithubContext& github) {
    // A called workflow's inputs come from its caller.
    expr::Object inputs = rc.Call ? rc.Call->Inputs : expr::Object{};
    for (const auto& [name, value] : env) {
        // Dropping the six characters of "INPUT_" turns INPUT_MY_VALUE into "my_value", and
        // insert_or_assign makes it replace a caller's input of that name.
        if (name.starts_with("INPUT_")) inputs.insert_or_assign(lowerASCII(name.substr(6)), value);
    }
    // Declared inputs are added only for a run that is not a called workflow, comes from a
    // workflow_dispatch event and has a workflow loaded.
    if (rc.Call || github.EventName != "workflow_dispatch" || !rc.Run.Workflow) return inputs;
    auto dispatch = rc.Run.Workflow->WorkflowDispatchConfig();
    if (!dispatch) return inputs;
    for (const auto& [name, declared] : dispatch->Inputs) {
        // The declared default first; a value at event.inputs.<name> replaces it, and either
        // replaces an INPUT_ variable of the same name.
        expr::Value value(declared.Default);
        if (const auto* given = model::nestedMapLookup(github.Event.Object(), {"inputs", name}))
            value = expr::FromJSON(*given);
        if (declared.Type == "boolean") {
            // Only the text "true" gives true; any other text such as "True" or "1", and any value
            // that is not a string, gives false.
            value = value.Kind() == expr::ValueKind::String && value.AsString() == "true";
        }
        inputs.insert_or_assign(name, value);
    }
    return inputs;
}

// The job's status so far.
std::string jobStatus(const RunContext& rc) {
    // Cancellation is checked first, so a cancelled job with a failed step reads "cancelled"; with
    // no step results the status is "success".
    if (rc.Cancelled) return "cancelled";
    for (const auto& [id, result] : rc.StepResults) {
        if (result.Conclusion == model::StepStatus::Failure) return "failure";
    }
    return "success";
}

// What the job and step evaluators share.
std::shared_ptr<OwnedEnvironment> baseEnvironment(const common::Context& ctx, RunContext& rc) {
    auto environment = std::make_shared<OwnedEnvironment>();
    if (const auto* job = rc.Job()) {
        // The strategy keys are set only for a job with a strategy; index and total are stored as
        // doubles.
        if (job->Strategy) {
            environment->Strategy["fail-fast"] = job->Strategy->GetFailFast();
            environment->Strategy["max-parallel"] = job->Strategy->GetMaxParallel();
            environment->Strategy["job-index"] = static_cast<double>(rc.MatrixIndex);
            environment->Strategy["job-total"] = static_cast<double>(rc.MatrixTotal);
        }
        for (const auto& id : job->Needs()) {
            Needs needs;
            // A needed job with no result yet still gets an entry, with empty Needs.
            if (auto needed = rc.Results->Get(id)) needs = Needs{needed->Outputs, std::string(String(needed->Status))};
            environment->Needs[id] = std::move(needs);
        }
    }
    environment->job.Status = jobStatus(rc);
    // Job points into the owned copy, so the status functions read the status computed above.
    environment->Job = &environment->job;
    // Steps references the run context's results, not a copy, so the interpreter sees steps that
    // finish later and converts them again.
    environment->Steps = &rc.StepResults;
    // A called workflow sees the secrets its caller gave it instead of the configured ones.
    environment->Secrets = rc.Call ? rc.Call->Secrets : rc.Config->Secrets;
    environment->Vars = rc.Config->Vars;
    for (const auto& [key, value] : rc.Matrix) {
        auto converted = expr::FromYAMLNode(value);
        // Matrix values whose conversion fails are left out of the matrix context.
        if (converted) environment->Matrix.insert_or_assign(key, std::move(*converted));
    }
    environment->CtxData = rc.ContextData;
    if (rc.JobContainer) {
        for (const auto& [key, value] : rc.JobContainer->GetRunnerContext(ctx)) environment->Runner[key] = value;
        // Env names are compared with case unless the container reports a case-insensitive
        // environment.
        environment->EnvCS = !rc.JobContainer->IsEnvironmentCaseInsensitive();
        // Files are hashed under the container's path for the work directory.
        environment->HashFiles = hashFilesFunction(ctx, rc.JobContainer->ToContainerPath(rc.Config->Workdir));
    } else {
        // Nothing to hash without an execution environment.
        environment->HashFiles = [](const std::vector<std::string>&) -> common::Result<expr::Value> {
            // Without a job container hashFiles yields an empty text instead of failing.
            return expr::Value("");
        };
    }
    return environment;
}

std::shared_ptr<ExpressionEvaluator> newEvaluator(RunContext& rc, std::shared_ptr<OwnedEnvironment> environment,
                                                  std::string context) {
    // The configuration keeps pointers to rc.Run and rc.Results, so the run context must outlive
    // the evaluator; the context name decides how success() and failure() judge.
    auto interpreter = NewInterpeter(std::move(environment), InterpreterConfig{&rc.Run, rc.Results.get(),
                                                                               rc.Config->Workdir, std::move(context)});
    return std::make_shared<InterpreterExpressionEvaluator>(std::move(interpreter));
}

}  // namespace

std::shared_ptr<ExpressionEvaluator> RunContext::NewExpressionEvaluator(const common::Context& ctx) {
    // The evaluator works on the env that GetEnv returns at this call.
    return NewExpressionEvaluatorWithEnv(ctx, GetEnv());
}

std::shared_ptr<ExpressionEvaluator> RunContext::NewExpressionEvaluatorWithEnv(const common::Context& ctx,
                                                                               StringMap env) {
    auto environment = baseEnvironment(ctx, *this);
    environment->github = getGithubContext(ctx);
    environment->Github = &environment->github;
    // The INPUT_ variables come from GetEnv, not from the env argument.
    environment->Inputs = getEvaluatorInputs(*this, GetEnv(), environment->github);
    environment->env = std::move(env);
    environment->Env = &environment->env;
    // In a called workflow, what its jobs have come to so far.
    if (Call && Run.Workflow) {
        for (const auto& id : Run.Workflow->GetJobIDs()) {
            auto result = Results->Get(id);
            if (!result) continue;
            environment->jobs[id] = WorkflowCallResult{result->Outputs, std::string(runner::String(result->Status))};
        }
        environment->Jobs = &environment->jobs;
    }
    return newEvaluator(*this, std::move(environment), "job");
}

std::shared_ptr<ExpressionEvaluator> RunContext::NewStepExpressionEvaluator(const common::Context& ctx, Step& current) {
    return NewStepExpressionEvaluatorExt(ctx, current, false);
}

std::shared_ptr<ExpressionEvaluator> RunContext::NewStepExpressionEvaluatorExt(const common::Context& ctx,
                                                                               Step& current, bool rcInputs) {
    auto environment = baseEnvironment(ctx, *this);
    // The step's own github context feeds the github context, while the dispatch inputs below are
    // read from the run context's.
    environment->github = current.getGithubContext(ctx);
    environment->Github = &environment->github;
    // The step's env is referenced, not copied, so later changes to it are converted on the next
    // evaluation.
    environment->Env = &current.getEnv();
    // rcInputs picks whether INPUT_ variables come from the run context's env or the step's.
    environment->Inputs = getEvaluatorInputs(*this, rcInputs ? GetEnv() : current.getEnv(), getGithubContext(ctx));
    return newEvaluator(*this, std::move(environment), "step");
}

std::shared_ptr<ExpressionEvaluator> RunContext::NewCancelledStepEvaluator(const common::Context& ctx, Step& current,
                                                                           bool rcInputs) {
    auto environment = baseEnvironment(ctx, *this);
    // The status is forced to "cancelled", whatever jobStatus computed, so cancelled() is true.
    environment->job.Status = "cancelled";
    // Unlike the step evaluator, the step results and env are copied here, so results recorded
    // later do not change what this evaluator sees.
    environment->steps = StepResults;
    environment->Steps = &environment->steps;
    environment->github = current.getGithubContext(ctx);
    environment->Github = &environment->github;
    environment->env = current.getEnv();
    environment->Env = &environment->env;
    environment->Inputs = getEvaluatorInputs(*this, rcInputs ? GetEnv() : current.getEnv(), getGithubContext(ctx));
    return newEvaluator(*this, std::move(environment), "step");
}

}  // namespace quern::runner
