// Everything the engine knows about one running job.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "quern/core/executor.h"
#include "quern/expr/value.h"
#include "quern/host/container.h"
#include "quern/model/github_context.h"
#include "quern/model/matrix_value.h"
#include "quern/model/run.h"
#include "quern/model/step_result.h"
#include "quern/runner/config.h"
#include "quern/runner/expression_evaluator.h"
#include "quern/runner/line_writer.h"
#include "quern/runner/masks.h"
#include "quern/runner/step.h"

namespace quern::runner {

struct RunContext {
    std::string Name;
    std::shared_ptr<runner::Config> Config = std::make_shared<runner::Config>();
    model::MatrixCombination Matrix;
    model::Run Run;
    std::string EventJSON;
    std::optional<StringMap> Env;  // built by GetEnv
    StringMap GlobalEnv;           // set by steps for the rest of the job
    std::vector<std::string> ExtraPath;  // added to the search path by steps, newest first
    std::string CurrentStep;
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
    bool Cancelled = false;
    expr::Object ContextData;  // from the service; its "github" overrides
    std::string nodeToolFullPath;

    // The job environment: the workflow's env, the job's and Config.Env,
    // later ones winning, with QUERN=true; built once.
    StringMap& GetEnv();
    void AddMask(std::string text) { Masks->Append(std::move(text)); }

    // Workflow commands
    // A handler for a step's output lines that carries out the workflow
    // commands among them (and keeps them from the output log), logging
    // through ctx's logger; each handler has its own stop token.
    LineHandler commandHandler(const common::Context& ctx);
    // Sets properties["name"] to value in Env and GlobalEnv.
    void setEnv(const common::Context& ctx, const StringMap& properties, const std::string& value);
    // Sets the output properties["name"] of CurrentStep's result to value.
    void setOutput(const common::Context& ctx, const StringMap& properties, const std::string& value);
    // Puts path at the front of ExtraPath, removing it further back.
    void addPath(const common::Context& ctx, const std::string& path);

    // The github context from the configuration, the context data, the
    // event payload and git.
    model::GithubContext getGithubContext(const common::Context& ctx);

    // Evaluators over the job's contexts ("job" status rules).
    std::shared_ptr<ExpressionEvaluator> NewExpressionEvaluator(const common::Context& ctx);
    std::shared_ptr<ExpressionEvaluator> NewExpressionEvaluatorWithEnv(const common::Context& ctx, StringMap env);
    // Evaluators over a step's contexts ("step" status rules); with
    // rcInputs, `inputs` comes from the job's environment.
    std::shared_ptr<ExpressionEvaluator> NewStepExpressionEvaluator(const common::Context& ctx, step& current);
    std::shared_ptr<ExpressionEvaluator> NewStepExpressionEvaluatorExt(const common::Context& ctx, step& current,
                                                                       bool rcInputs);
};

}  // namespace quern::runner
