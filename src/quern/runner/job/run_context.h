// Everything the engine knows about one running job, in parts: the job and
// its run state (Job(), Results, Outputs, StepResults), the job's variables
// and search path (Environment), the expression evaluators over its contexts
// (expr/run_context_evaluator.cpp), the workflow commands its steps print
// (commands/), and its execution environment's life (run_context_container.cpp,
// run_context_platform.cpp). Jobs are run through the front door, run_job.h.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "quern/core/executor.h"
#include "quern/expr/value.h"
#include "quern/host/container.h"
#include "quern/model/github_context.h"
#include "quern/model/matrix_value.h"
#include "quern/model/run.h"
#include "quern/model/step_result.h"
#include "quern/runner/commands/line_writer.h"
#include "quern/runner/expr/expression_evaluator.h"
#include "quern/runner/job/config.h"
#include "quern/runner/job/job_environment.h"
#include "quern/runner/job/job_info.h"
#include "quern/runner/job/job_observer.h"
#include "quern/runner/job/job_results.h"
#include "quern/runner/job/workflow_call.h"
#include "quern/runner/log/masks.h"
#include "quern/runner/step/step.h"

namespace quern::runner {

class ProblemMatchers;

struct RunContext : JobInfo {
    RunContext() = default;
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    std::string Name;
    std::shared_ptr<runner::Config> Config = std::make_shared<runner::Config>();
    model::MatrixCombination Matrix;
    int MatrixIndex = 0;  // Matrix's place among the job's combinations
    int MatrixTotal = 1;  // the number of the job's combinations
    model::Run Run;
    std::string EventJSON;
    // The job's variables and added search path; the job environment is
    // built from the workflow on first use (see GetEnv).
    JobEnvironment Environment{[this] { return buildEnv(); }};
    std::string CurrentStep;
    // The environment files of the running stage (GITHUB_ENV, GITHUB_PATH,
    // ...) by variable, relative to the job's directory; empty without an
    // execution environment.
    StringMap StageFiles;
    std::map<std::string, model::StepResult> StepResults;
    std::map<std::string, StringMap> IntraActionState;  // step ID to its saved states
    std::shared_ptr<ExpressionEvaluator> ExprEval;
    std::shared_ptr<host::ExecutionsEnvironment> JobContainer;
    std::vector<std::shared_ptr<host::ExecutionsEnvironment>> ServiceContainers;
    std::string JobName;
    std::string ActionPath;
    RunContext* Parent = nullptr;  // the run context of the enclosing composite action
    MaskListPtr Masks = std::make_shared<MaskList>();
    std::optional<core::Executor> cleanUpJobContainer;
    RunContext* caller = nullptr;  // the calling job's, for jobs of a reusable workflow
    // For jobs of a reusable workflow: the inputs and secrets the caller
    // hands over, and the nesting depth.
    std::shared_ptr<const WorkflowCall> Call;
    std::atomic<bool> Cancelled{false};  // set by the cancellation watch of a running step
    // The results of the jobs of this workflow run, this one's included.
    std::shared_ptr<JobResults> Results = std::make_shared<JobResults>();
    // Told of the job's progress; never null.
    JobObserver* Observer = &NoJobObserver();
    // The problem matchers registered so far; null for none. Kept by the
    // job's top run context (Root()).
    std::shared_ptr<ProblemMatchers> Matchers;
    // The annotations of each level the running stage of a step made, and
    // those it made past kMaxAnnotationsPerStage; kept by Root().
    std::array<int, 3> StageAnnotations{};
    std::array<int, 3> DroppedAnnotations{};
    // The job's outputs, interpolated when the job completes.
    std::map<std::string, std::string> Outputs;
    expr::Object ContextData;  // from the service; its "github" overrides
    std::string nodeToolFullPath;
    // Git is asked once per job: the github context before git completed
    // it, and after.
    std::shared_ptr<const std::pair<model::GithubContext, model::GithubContext>> gitDiscovered;

    // This run's copy of the job (its defaults applied), taken from Run on
    // first use and again when Run names another job; nullptr when the
    // workflow has no such job. The parsed workflow is never written to.
    model::Job* Job();

    // The job environment: the workflow's env, the job's and Config.Env,
    // later ones winning, with QUERN=true; built once, then changed by the
    // job's steps. A copy.
    StringMap GetEnv() { return Environment.Get(); }
    void AddMask(std::string text) { Masks->Append(std::move(text)); }
    // "<workflow name>/<Name>"; for a job of a called workflow the caller's
    // Name in front: "<caller's Name>/<workflow name>/<Name>".
    std::string String() const;
    // The job-level evaluator, created when there is none yet.
    ExpressionEvaluator& jobEvaluator(const common::Context& ctx);
    // A display name (a job's, a step's) with its expressions evaluated by
    // jobEvaluator. A name whose expressions fail stays as it is written,
    // and the failure is logged as a warning, once for each name however
    // often it is resolved. From the task that runs the job.
    std::string InterpolateName(const common::Context& ctx, std::string_view name);

    // The job executor's view of the job.
    const model::MatrixCombination& matrix() override { return Matrix; }
    std::vector<model::Step>* steps() override;
    void result(JobStatus result) override;
    std::map<std::string, model::StepResult>& getStepsContext() { return StepResults; }

    // runner::ActionCacheDir of Config.
    std::string ActionCacheDir() const;

    // The runs-on labels, expressions in them evaluated; an error when they
    // cannot be evaluated or read.
    common::Result<std::vector<std::string>> runsOnPlatformNames(const common::Context& ctx);
    // The image of the first label that Config.Platforms maps.
    std::string runsOnImage(const common::Context& ctx);
    // The job container's image, interpolated; empty without one.
    std::string containerImage(const common::Context& ctx);
    std::string platformImage(const common::Context& ctx);
    // No job container and the runs-on image is "-self-hosted".
    bool IsHostEnv(const common::Context& ctx);
    // Whether the job runs: its if: condition and its platform (skipped
    // jobs and unsupported platforms are logged); an error for a condition
    // or a runs-on that cannot be evaluated or read.
    common::Result<bool> isEnabled(const common::Context& ctx);
    // The job's top executor: its condition, the semaphore slot, then the
    // executor of its type; an error for a job that is missing, of an
    // invalid type, or not readable (Job::CheckFields).
    common::Result<core::Executor> Executor();

    // The job's environment: on the host its directories and files; a job
    // that needs a container fails.
    core::Executor startContainer() override;
    // startContainer on the host: the job's directories, its output line
    // writer, the event payload; services with an image are refused.
    common::Status startHostEnvironment(const common::Context& ctx);
    core::Executor stopContainer() override;
    core::Executor closeContainer() override;
    // The job's outputs interpolated in place; an output that holds a
    // secret or a masked value is left out, with a warning.
    core::Executor interpolateOutputs() override;

    // Sets CI, GITHUB_*, the runtime variables and ImageOS in env from github.
    void withGithubEnv(const common::Context& ctx, const model::GithubContext& github, StringMap& env);
    // ACTIONS_RUNTIME_URL, ACTIONS_RESULTS_URL and ACTIONS_RUNTIME_TOKEN (a
    // mask from then on).
    void setActionRuntimeVars(const common::Context& ctx, StringMap& env);

    // The node interpreter's full path ("node" when it cannot be asked), cached.
    std::string GetNodeToolFullPath(const common::Context& ctx);
    // Asks for the node interpreter ahead, for a job with action steps.
    core::Executor InitializeNodeTool();

    // Puts the added search path in front of env's search path.
    void ApplyExtraPath(const common::Context& ctx, StringMap& env);
    // Adds every line of the file in the environment at path to the search
    // path.
    common::Status UpdateExtraPath(const common::Context& ctx, const std::string& path);

    // Workflow commands
    // A handler for a step's output lines that carries out the workflow
    // commands among them (and keeps them from the output log), logging
    // through ctx's logger; each handler has its own stop token.
    LineHandler commandHandler(const common::Context& ctx);
    // The run context of the job: this one, or the one of the job whose
    // step runs the composite action of this one.
    RunContext& Root();
    // Tells the job's observer of an annotation of the current step of the
    // job, masked with ctx's job masker, its file made relative to the
    // workspace when it lies in it; past kMaxAnnotationsPerStage of a level
    // only counts it.
    void annotate(const common::Context& ctx, AnnotationLevel level, std::string message, StringMap properties);
    // Registers the problem matchers of the matcher file at path (relative
    // to the workspace) for the rest of the job; a file that cannot be read
    // or used is logged as an error and changes nothing.
    void addMatcher(const common::Context& ctx, const std::string& path);
    // Unregisters the problem matcher of owner.
    void removeMatcher(const common::Context& ctx, const std::string& owner);
    // Feeds an output line to the job's problem matchers and annotates the
    // problems it completes.
    void matchProblems(const common::Context& ctx, std::string_view line);
    // Logs how many annotations the stage of the job's step dropped, and
    // starts the count anew: at the start and the end of each stage.
    void flushStageAnnotations(const common::Context& ctx);
    // Sets properties["name"] to value in the job environment, for the rest
    // of the job.
    void setEnv(const common::Context& ctx, const StringMap& properties, const std::string& value);
    // Sets the output properties["name"] of CurrentStep's result to value.
    void setOutput(const common::Context& ctx, const StringMap& properties, const std::string& value);
    // Puts path at the front of the added search path, removing it further
    // back.
    void addPath(const common::Context& ctx, const std::string& path);

    // The github context from the configuration, the context data, the
    // event payload and git.
    model::GithubContext getGithubContext(const common::Context& ctx);

    // Evaluators over the job's contexts ("job" status rules).
    std::shared_ptr<ExpressionEvaluator> NewExpressionEvaluator(const common::Context& ctx);
    std::shared_ptr<ExpressionEvaluator> NewExpressionEvaluatorWithEnv(const common::Context& ctx, StringMap env);
    // Evaluators over a step's contexts ("step" status rules); with
    // rcInputs, `inputs` comes from the job's environment.
    std::shared_ptr<ExpressionEvaluator> NewStepExpressionEvaluator(const common::Context& ctx, Step& current);
    std::shared_ptr<ExpressionEvaluator> NewStepExpressionEvaluatorExt(const common::Context& ctx, Step& current,
                                                                       bool rcInputs);
    // NewStepExpressionEvaluatorExt over copies of the contexts that running
    // steps change (the steps context, the step's environment) as they are
    // now, with the job's status "cancelled": for the task that evaluates a
    // running step's condition again when the job is cancelled, while the
    // step's own thread changes the originals.
    std::shared_ptr<ExpressionEvaluator> NewCancelledStepEvaluator(const common::Context& ctx, Step& current,
                                                                   bool rcInputs);

private:
    StringMap buildEnv();

    std::optional<model::Job> job_;
    const model::Job* jobSource_ = nullptr;           // the parsed job job_ was copied from
    std::set<std::string, std::less<>> failedNames_;  // warned of by InterpolateName
};

}  // namespace quern::runner
