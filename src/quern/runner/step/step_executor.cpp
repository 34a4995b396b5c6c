#include "quern/runner/step/step_executor.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "common/strings.h"
#include "common/url.h"
#include "common/uuid.h"
#include "quern/core/call_context.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/job/runner_variables.h"
#include "quern/runner/log/job_logger.h"
#include "quern/runner/step/container_file.h"

namespace quern::runner {

using common::Context;
using common::Error;
using common::Fail;
using common::Status;

namespace {

// The environment files of a step: the variable that names each and its
// file inside the per-job directory, before the stage's own part is put in
// front of the extension.
struct EnvironmentFile {
    const char* Variable;
    const char* Stem;
    const char* Extension;
};

constexpr EnvironmentFile kOutputFile{"GITHUB_OUTPUT", "workflow/outputcmd", ".txt"};
constexpr EnvironmentFile kStateFile{"GITHUB_STATE", "workflow/statecmd", ".txt"};
constexpr EnvironmentFile kPathFile{"GITHUB_PATH", "workflow/pathcmd", ".txt"};
constexpr EnvironmentFile kEnvFile{"GITHUB_ENV", "workflow/envs", ".txt"};
constexpr EnvironmentFile kSummaryFile{"GITHUB_STEP_SUMMARY", "workflow/SUMMARY", ".md"};
constexpr EnvironmentFile kEnvironmentFiles[] = {kOutputFile, kStateFile, kPathFile, kEnvFile, kSummaryFile};

// Names the files of a stage that starts: every stage has its own, so that
// nothing a step left in them reaches another.
void nameStageFiles(RunContext& rc) {
    rc.StageFiles.clear();
    if (!rc.JobContainer) return;
    auto serial = common::NewUUID();
    for (const auto& file : kEnvironmentFiles) {
        rc.StageFiles[file.Variable] = fmt::format("{}_{}{}", file.Stem, serial, file.Extension);
    }
}

// The path of a file of the running stage in the execution environment.
std::string stageFilePath(RunContext& rc, const EnvironmentFile& file) {
    return rc.JobContainer->GetQuernPath() + "/" + rc.StageFiles[file.Variable];
}

common::log::FieldValue stepResultField(model::StepStatus status) { return static_cast<std::int64_t>(status); }

const common::ContextKey<StepEvent> kStepEventKey{"stepEvent"};

ExpressionEvaluator& jobEvaluator(const Context& ctx, RunContext& rc) {
    if (!rc.ExprEval) rc.ExprEval = rc.NewExpressionEvaluator(ctx);
    return *rc.ExprEval;
}

// The state saver: a saved state of the current step, kept for its own
// later stages.
void saveState(RunContext& rc, const StringMap& properties, const std::string& value) {
    if (rc.CurrentStep.empty()) return;
    auto name = properties.find("name");
    rc.IntraActionState[rc.CurrentStep][name != properties.end() ? name->second : ""] = value;
}

// While the stage runs: when the job is asked to stop, the condition is
// evaluated again, and the stage is cancelled unless it still holds
// (always(), cancelled()). The evaluation runs on a thread of its own,
// started only then: a stage that the job's cancellation does not reach
// starts none. Destroyed once the stage's context has ended; waits for that
// thread.
//
// The stage's own thread changes the run context meanwhile (the steps
// context, the step's environment, through the commands the stage prints):
// the watch touches none of it but the atomic Cancelled, and evaluates over
// copies taken here, before the stage starts.
class CancellationWatch {
public:
    CancellationWatch(const Context& ctx, const Context& stepCtx, RunContext& rc, const std::string& expression,
                      Step& current, StepStage stage, const common::CancelFunc& cancelStep) {
        if (rc.Cancelled) return;
        auto jobCancel = core::JobCancelContext(ctx);
        if (!jobCancel) return;
        auto evaluator = rc.NewCancelledStepEvaluator(ctx, current, stage == StepStage::Main);
        // Runs on the task that cancels the job (or here, when it already
        // is): it only starts the thread.
        registration_ = jobCancel->OnDone([this, ctx, stepCtx, &cancelled = rc.Cancelled, expression, evaluator, stage,
                                           cancelStep] {
            // A context's children end before it does: a stage whose own
            // context has ended was not stopped by the job's cancellation.
            if (stepCtx.Done()) return;
            reevaluation_ = std::jthread([ctx, &cancelled, expression, evaluator, stage, cancelStep] {
                cancelled = true;
                auto logger = core::Logger(ctx);
                logger.Infof("Reevaluate condition {} due to cancellation", expression);
                auto keepRunning = evalStepCondition(ctx, *evaluator, expression, stage);
                logger.Infof("Result condition keepStepRunning={}", keepRunning && *keepRunning);
                if (!keepRunning || !*keepRunning) cancelStep();
            });
        });
    }
    CancellationWatch(const CancellationWatch&) = delete;
    CancellationWatch& operator=(const CancellationWatch&) = delete;
    ~CancellationWatch() {
        // Unregistering waits for a callback that is running: afterwards
        // nothing starts the thread any more.
        registration_ = {};
        if (reevaluation_.joinable()) reevaluation_.join();
    }

private:
    std::jthread reevaluation_;  // written by the callback only
    common::DoneRegistration registration_;
};

// The annotation of a failed stage: for a process's exit status the words
// the service's own runners use, else the error.
std::string failureAnnotation(const Error& error) {
    auto text = error.Message();
    constexpr std::string_view kExitStatus = "exit status ";
    auto at = text.rfind(kExitStatus);
    if (at == std::string::npos) return text;
    auto code = std::string_view(text).substr(at + kExitStatus.size());
    if (code.empty() || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) return text;
    return fmt::format("Process completed with exit code {}.", code);
}

// What runs for an enabled stage once its files are prepared: the executor
// under the timeout and the cancellation watch, with the outcome and the
// closing line.
Status runEnabledStage(const Context& ctx, Step& current, StepStage stage, const core::Executor& executor,
                       model::StepResult& result, const std::string& expression, const std::string& display) {
    auto& rc = current.getRunContext();
    auto& model = current.getStepModel();
    auto logger = core::Logger(ctx);

    const bool jobStep = rc.Parent == nullptr;
    if (jobStep) rc.flushStageAnnotations(ctx);
    auto [cancellable, cancelStep] = Context::WithCancel(ctx);
    auto [stepCtx, cancelTimeout] = evaluateStepTimeout(cancellable, jobEvaluator(ctx, rc), model);
    std::optional<Error> stageError;
    {
        CancellationWatch watch(ctx, stepCtx, rc, expression, current, stage, cancelStep);
        auto status = executor(stepCtx);
        cancelTimeout();
        cancelStep();
        if (!status) stageError = status.error();
    }

    if (stageError) {
        // The job's own steps annotate their failure; the steps of a
        // composite action fail the step that runs it.
        if (jobStep) rc.annotate(ctx, AnnotationLevel::Error, failureAnnotation(*stageError), {});
        result.Outcome = model::StepStatus::Failure;
        auto continueOnError = isContinueOnError(ctx, model.RawContinueOnError, current, stage);
        if (!continueOnError) {
            result.Conclusion = model::StepStatus::Failure;
            return Fail(continueOnError.error());
        }
        if (*continueOnError) {
            logger.Info("Failed but continue next step");
            result.Conclusion = model::StepStatus::Success;
            stageError.reset();
        } else {
            result.Conclusion = model::StepStatus::Failure;
        }
        logger.WithField("stepResult", stepResultField(result.Outcome))
            .Errorf("  ❌  Failure - {} {}", String(stage), display);
    } else {
        logger.WithField("stepResult", stepResultField(result.Outcome))
            .Infof("  ✅  Success - {} {}", String(stage), display);
    }

    // What the step wrote into its files, in this order, each with its own
    // error.
    std::vector<Error> errors;
    if (stageError) errors.push_back(*stageError);
    auto keep = [&errors](const Status& status) {
        if (!status) errors.push_back(status.error());
    };
    keep(processRunnerEnvFileCommand(ctx, stageFilePath(rc, kEnvFile), rc,
                                     [&rc](const Context& c, const StringMap& properties, const std::string& value) {
                                         rc.setEnv(c, properties, value);
                                     }));
    keep(processRunnerEnvFileCommand(ctx, stageFilePath(rc, kStateFile), rc,
                                     [&rc](const Context&, const StringMap& properties, const std::string& value) {
                                         saveState(rc, properties, value);
                                     }));
    keep(processRunnerEnvFileCommand(ctx, stageFilePath(rc, kOutputFile), rc,
                                     [&rc](const Context& c, const StringMap& properties, const std::string& value) {
                                         rc.setOutput(c, properties, value);
                                     }));
    keep(processRunnerSummaryCommand(ctx, stageFilePath(rc, kSummaryFile), rc, stage));
    keep(rc.UpdateExtraPath(ctx, stageFilePath(rc, kPathFile)));
    if (jobStep) rc.flushStageAnnotations(ctx);
    if (errors.empty()) return {};
    if (errors.size() == 1) return Fail(errors.front());
    return Fail(Error::Join(errors));
}

}  // namespace

std::string_view String(StepStage stage) {
    switch (stage) {
    case StepStage::Pre: return "Pre";
    case StepStage::Main: return "Main";
    case StepStage::Post: return "Post";
    }
    return "";
}

common::Context WithStepEvent(const Context& ctx, StepEvent event) {
    return Context::WithValue(ctx, kStepEventKey, std::move(event));
}

core::Executor runStepExecutor(Step& current, StepStage stage, core::Executor executor) {
    return [&current, stage, executor = std::move(executor)](const Context& ctx) -> Status {
        auto& rc = current.getRunContext();
        auto& model = current.getStepModel();
        auto& observer = *rc.Observer;
        const auto* given = ctx.Value(kStepEventKey);
        const StepEvent event = given != nullptr ? *given
                                                 : StepEvent{model.ID, rc.InterpolateName(ctx, model.String()), stage};
        auto expression = current.getIfExpression(ctx, stage);
        rc.CurrentStep = model.ID;
        nameStageFiles(rc);

        // Only the main stage's result is kept for the steps context.
        model::StepResult stageResult;
        auto& result = stage == StepStage::Main ? (rc.StepResults[model.ID] = model::StepResult{}) : stageResult;

        if (auto status = setupEnv(ctx, current); !status) return status;

        auto jobCancel = core::JobCancelContext(ctx);
        rc.Cancelled = jobCancel && jobCancel->Done();

        // A stage that cannot start has failed: it is reported as started
        // and failed, its error logged in it.
        auto failToStart = [&](Error error) -> Status {
            result.Conclusion = model::StepStatus::Failure;
            result.Outcome = model::StepStatus::Failure;
            observer.StepStarted(event);
            observer.StepCompleted(event, result);
            return Fail(std::move(error));
        };
        auto enabled = isStepEnabled(ctx, expression, current, stage);
        if (!enabled) return failToStart(enabled.error());
        auto logger = core::Logger(ctx);
        if (!*enabled) {
            result.Conclusion = model::StepStatus::Skipped;
            result.Outcome = model::StepStatus::Skipped;
            logger.WithField("stepResult", stepResultField(model::StepStatus::Skipped))
                .Debugf("Skipping step '{}' due to '{}'", model.String(), expression);
            observer.StepSkipped(event);
            return {};
        }

        if (!rc.JobContainer) {
            return failToStart(common::Errorf("step '{}': the job has no execution environment", model.String()));
        }
        auto display = event.Name;
        if (display.find("::add-mask::") != std::string::npos) display = "add-mask command";
        observer.StepStarted(event);
        logger.Infof("⭐ Run {} {}", String(stage), display);

        // Every stage starts with empty files; a failure to empty them is
        // noticed when they are read.
        std::vector<host::FileEntry> files;
        auto& env = current.getEnv();
        auto quernPath = rc.JobContainer->GetQuernPath();
        for (const auto& file : kEnvironmentFiles) {
            env[file.Variable] = stageFilePath(rc, file);
            files.push_back({.Name = rc.StageFiles[file.Variable], .Mode = 0600, .Body = ""});
        }
        (void)rc.JobContainer->Copy(quernPath, std::move(files))(ctx);

        auto status = runEnabledStage(ctx, current, stage, executor, result, expression, display);
        observer.StepCompleted(event, result);
        return status;
    };
}

void mergeEnv(const Context& ctx, Step& current) {
    auto& rc = current.getRunContext();
    auto& env = current.getEnv();
    auto jobEnv = rc.GetEnv();
    mergeIntoMap(current, env, {&jobEnv});
    if (const auto* job = rc.Job()) {
        if (auto container = job->Container(); container && !container->Env.empty()) {
            mergeIntoMap(current, env, {&container->Env});
        }
    }
    rc.withGithubEnv(ctx, current.getGithubContext(ctx), env);
    if (!current.getStepModel().Uses.empty()) {
        std::erase_if(env, [](const auto& entry) { return entry.first.find("INPUT_") != std::string::npos; });
    }
}

Status setupEnv(const Context& ctx, Step& current) {
    auto& rc = current.getRunContext();
    auto& env = current.getEnv();
    mergeEnv(ctx, current);
    auto own = current.getStepModel().GetEnv();
    std::erase_if(own, [&ctx, &env](const auto& entry) {
        if (!IsReservedVariable(entry.first) || !env.contains(entry.first)) return false;
        core::Logger(ctx).Warnf("  ❗  {} is the runner's own variable: the step's env cannot change it", entry.first);
        return true;
    });
    mergeIntoMap(current, env, {&own});

    auto& evaluator = jobEvaluator(ctx, rc);
    for (auto& [name, value] : env) {
        if (!name.starts_with("INPUT_")) value = evaluator.Interpolate(ctx, value);
    }
    std::shared_ptr<ExpressionEvaluator> withStepEnv;
    for (auto& [name, value] : env) {
        if (!name.starts_with("INPUT_")) continue;
        if (!withStepEnv) withStepEnv = rc.NewExpressionEvaluatorWithEnv(ctx, env);
        value = withStepEnv->Interpolate(ctx, value);
    }
    // The names only: the values hold the job's credentials.
    if (auto logger = core::Logger(ctx); logger.IsLevelEnabled(common::log::Level::Debug)) {
        std::vector<std::string> names;
        names.reserve(env.size());
        for (const auto& entry : env) names.push_back(entry.first);
        logger.Debugf("setupEnv => {}", common::FormatList(names));
    }
    return {};
}

common::Result<bool> isStepEnabled(const Context& ctx, std::string_view expression, Step& current, StepStage stage) {
    auto& rc = current.getRunContext();
    auto evaluator = rc.NewStepExpressionEvaluatorExt(ctx, current, stage == StepStage::Main);
    return evalStepCondition(ctx, *evaluator, expression, stage);
}

common::Result<bool> evalStepCondition(const Context& ctx, ExpressionEvaluator& evaluator, std::string_view expression,
                                       StepStage stage) {
    auto check = stage == StepStage::Post ? DefaultStatusCheck::Always : DefaultStatusCheck::Success;
    auto enabled = EvalBool(ctx, evaluator, expression, check);
    if (!enabled) {
        return Fail(common::Errorf("  ❌  Error in if-expression: \"if: {}\" ({})", expression, enabled.error()));
    }
    return *enabled;
}

common::Result<bool> isContinueOnError(const Context& ctx, std::string_view expression, Step& current, StepStage) {
    if (common::TrimSpace(expression).empty()) return false;
    auto& rc = current.getRunContext();
    auto evaluator = rc.NewStepExpressionEvaluatorExt(ctx, current, false);
    auto continueOnError = EvalBool(ctx, *evaluator, expression, DefaultStatusCheck::None);
    if (!continueOnError) {
        return Fail(common::Errorf("  ❌  Error in continue-on-error-expression: \"continue-on-error: {}\" ({})",
                                   expression, continueOnError.error()));
    }
    return *continueOnError;
}

std::pair<Context, common::CancelFunc> evaluateStepTimeout(const Context& ctx, ExpressionEvaluator& evaluator,
                                                           const model::Step& step) {
    auto text = evaluator.Interpolate(ctx, step.TimeoutMinutes);
    long long minutes = 0;
    const auto* end = text.data() + text.size();
    auto [stop, failed] = std::from_chars(text.data(), end, minutes);
    if (text.empty() || failed != std::errc() || stop != end) return Context::WithCancel(ctx);
    return Context::WithTimeout(ctx, std::chrono::minutes(minutes));
}

void mergeIntoMap(Step& current, StringMap& target, std::initializer_list<const StringMap*> maps) {
    const auto& container = current.getRunContext().JobContainer;
    const bool ignoreCase = container && container->IsEnvironmentCaseInsensitive();
    for (const auto* map : maps) {
        for (const auto& [name, value] : *map) {
            if (ignoreCase) {
                auto existing = std::find_if(target.begin(), target.end(), [&name](const auto& entry) {
                    return common::EqualFold(entry.first, name);
                });
                if (existing != target.end()) {
                    existing->second = value;
                    continue;
                }
            }
            target[name] = value;
        }
    }
}

common::Result<std::string> symlinkJoin(std::string_view file, std::string_view linkTarget,
                                        const std::vector<std::string>& allowedParents) {
    auto slash = file.rfind('/');
    std::string dir = slash == std::string_view::npos ? "." : std::string(file.substr(0, slash));
    auto target = common::url::CleanPath(dir + "/" + std::string(linkTarget));
    for (const auto& allowed : allowedParents) {
        auto parent = common::url::CleanPath(allowed);
        if (parent == ".") return target;
        while (parent.size() > 1 && parent.ends_with('/')) parent.pop_back();
        if (target.starts_with(parent == "/" ? parent : parent + "/")) return target;
    }
    auto quoted = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            out += c;
            if (c == '\'') out += '\'';
        }
        return out;
    };
    std::string parents;
    for (const auto& allowed : allowedParents) {
        if (!parents.empty()) parents += ", ";
        parents += quoted(allowed);
    }
    return Fail(common::Errorf("symlink tries to access file '{}' outside of '{}'", quoted(target), parents));
}

Status processRunnerEnvFileCommand(const Context& ctx, const std::string& path, RunContext& rc,
                                   const EnvFileHandler& handler) {
    host::EnvMap entries;
    if (auto status = rc.JobContainer->UpdateFromEnv(path, &entries)(ctx); !status) return status;
    for (const auto& [name, value] : entries) handler(ctx, {{"name", name}}, value);
    return {};
}

Status processRunnerSummaryCommand(const Context& ctx, const std::string& path, RunContext& rc, StepStage stage) {
    auto contents = readContainerFile(ctx, *rc.JobContainer, path);
    if (!contents) return Fail(contents.error());
    if (contents->empty()) return {};
    if (contents->size() > kMaxSummaryBytes) {
        auto refusal =
            fmt::format("$GITHUB_STEP_SUMMARY upload aborted, supports content up to a size of {}k, got {}k.",
                        kMaxSummaryBytes / 1024, (contents->size() + 1023) / 1024);
        core::Logger(ctx).Errorf("  ❗  {}", refusal);
        rc.annotate(ctx, AnnotationLevel::Error, refusal, {});
        return {};
    }
    auto& root = rc.Root();
    auto masker = JobMasker(ctx);
    root.Observer->SummaryWritten({root.CurrentStep, stage, masker ? masker->MaskText(*contents) : *contents});
    core::Logger(ctx)
        .WithFields({{"command", "summary"}, {"content", *contents}})
        .Infof("  ⚙  Summary - {}", *contents);
    return {};
}

}  // namespace quern::runner
