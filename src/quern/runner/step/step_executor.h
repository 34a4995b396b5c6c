// Running one stage of a step, whatever its kind: the step's result and
// environment, its condition, the environment files through which it talks
// back, its timeout, the watch on the job's cancellation, and its start and
// end lines.
//
//     core::Executor StepRun::main() {
//         return runStepExecutor(*this, StepStage::Main, NewPipelineExecutor({writeScript, runScript}));
//     }
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "quern/core/executor.h"
#include "quern/model/step.h"
#include "quern/runner/expr/evaluation_environment.h"
#include "quern/runner/expr/expression_evaluator.h"
#include "quern/runner/job/job_observer.h"
#include "quern/runner/step/step.h"

namespace quern::runner {

// "Pre", "Main", "Post".
std::string_view String(StepStage stage);

// The stage wrapper: executor runs as the given stage of the step when the
// step's condition allows it, and the run context's observer hears of the
// stage's start and end, or of its skip. current must outlive the returned
// executor.
core::Executor runStepExecutor(Step& current, StepStage stage, core::Executor executor);

// A context whose stage wrapper reports event (the step's name as the job
// interpolated it) rather than the step's raw name.
common::Context WithStepEvent(const common::Context& ctx, StepEvent event);

// Builds the step's environment (getEnv) from the job's, the github
// variables and the step's own env and inputs, and interpolates it.
common::Status setupEnv(const common::Context& ctx, Step& current);
// The first layers of setupEnv: the job environment, the github variables,
// and for action steps no "INPUT_" variables.
void mergeEnv(const common::Context& ctx, Step& current);

// The step's condition with the stage's default status check ("always" for
// Post, else "success").
common::Result<bool> isStepEnabled(const common::Context& ctx, std::string_view expression, Step& current,
                                   StepStage stage);
// The condition of a stage evaluated with evaluator, as isStepEnabled does.
common::Result<bool> evalStepCondition(const common::Context& ctx, ExpressionEvaluator& evaluator,
                                       std::string_view expression, StepStage stage);
// Blank text is false; otherwise the text as a condition without a default
// status check.
common::Result<bool> isContinueOnError(const common::Context& ctx, std::string_view expression, Step& current,
                                       StepStage stage);

// A child of ctx with a deadline of timeout-minutes (interpolated) when it is
// a decimal integer; otherwise without one.
std::pair<common::Context, common::CancelFunc> evaluateStepTimeout(const common::Context& ctx,
                                                                   ExpressionEvaluator& evaluator,
                                                                   const model::Step& step);

// Merges maps into target in order, the later winning; in an environment
// that ignores the case of names, a name matching an existing one whatever
// its case replaces that entry under the existing spelling.
void mergeIntoMap(Step& current, StringMap& target, std::initializer_list<const StringMap*> maps);

// The target of a link inside an action (the link's directory joined with
// linkTarget), provided it stays inside one of the allowed parents.
common::Result<std::string> symlinkJoin(std::string_view file, std::string_view linkTarget,
                                        const std::vector<std::string>& allowedParents);

// Gets one entry of an environment file: the properties {"name": key} and
// the value.
using EnvFileHandler = std::function<void(const common::Context&, const StringMap&, const std::string&)>;

// Reads the environment file at path in the job's environment (a file that
// cannot be read counts as empty) and hands every entry to handler.
common::Status processRunnerEnvFileCommand(const common::Context& ctx, const std::string& path, RunContext& rc,
                                           const EnvFileHandler& handler);
// Logs the step summary at path, when it is not empty, with the fields
// command = "summary" and content, and tells the job's observer of it; one
// larger than kMaxSummaryBytes is refused with an error annotation instead.
common::Status processRunnerSummaryCommand(const common::Context& ctx, const std::string& path, RunContext& rc,
                                           StepStage stage);

}  // namespace quern::runner
