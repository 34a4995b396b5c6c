// Everything the engine knows about one running job.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/context.h"
#include "quern/expr/value.h"
#include "quern/host/container.h"
#include "quern/model/github_context.h"
#include "quern/model/matrix_value.h"
#include "quern/model/run.h"
#include "quern/model/step_result.h"
#include "quern/runner/config.h"
#include "quern/runner/expression_evaluator.h"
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
    std::string CurrentStep;
    std::map<std::string, model::StepResult> StepResults;
    std::shared_ptr<ExpressionEvaluator> ExprEval;
    std::shared_ptr<host::ExecutionsEnvironment> JobContainer;
    std::string ActionPath;
    MaskListPtr Masks = std::make_shared<MaskList>();
    bool Cancelled = false;
    expr::Object ContextData;  // from the service; its "github" overrides

    // The job environment: the workflow's env, the job's and Config.Env,
    // later ones winning, with QUERN=true; built once.
    StringMap& GetEnv();
    void AddMask(std::string text) { Masks->Append(std::move(text)); }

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
