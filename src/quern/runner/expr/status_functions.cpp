// The function table of the interpreter: the built-in functions, the status
// functions success(), failure(), always() and cancelled(), and hashFiles().
#include <algorithm>
#include <set>

#include "quern/expr/functions.h"
#include "quern/runner/expr/interpreter.h"

namespace quern::runner {

namespace {

using Args = std::span<const expr::NodePtr>;

// Arguments of the status functions are evaluated and ignored.
common::Status evaluateIgnored(expr::Evaluator& evaluator, Args args) {
    // Arguments are still evaluated, so an argument that fails makes the status call fail too.
    for (const auto& arg : args) {
        auto value = evaluator.Evaluate(*arg);
        if (!value) return common::Fail(value.error());
    }
    return {};
}

// The IDs of the jobs the current job needs, directly or through the jobs it
// needs, each once (so needs that loop end); the needs of a job that is not in
// the workflow are not known.
std::vector<std::string> needsTransitive(const model::Run& run) {
    // A queue taken from the front with a seen set: a needs loop a→b→a ends after a and b, and IDs
    // come out in the order first reached.
    std::vector<std::string> collected;
    std::set<std::string> seen;
    std::vector<std::string> pending;
    if (const auto* job = run.Job()) pending = job->Needs();
    while (!pending.empty()) {
        auto id = std::move(pending.front());
        pending.erase(pending.begin());
        if (!seen.insert(id).second) continue;
        // Dereferences run.Workflow without a check; the only caller here checks it first.
        const model::Job* needed = run.Workflow->GetJob(id);
        if (needed != nullptr) {
            for (auto& next : needed->Needs()) pending.push_back(std::move(next));
        }
        collected.push_back(std::move(id));
    }
    return collected;
}

class StatusFunction : public expr::Function {
public:
    enum class Kind { Always, Success, Failure, Cancelled };

    StatusFunction(Kind kind, std::shared_ptr<const EvaluationEnvironment> env, InterpreterConfig config)
        : kind_(kind), env_(std::move(env)), config_(std::move(config)) {}

    common::Result<expr::Value> Evaluate(expr::Evaluator& evaluator, Args args) const override {
        if (auto ignored = evaluateIgnored(evaluator, args); !ignored) return common::Fail(ignored.error());
        // Without a job context the status is empty, so cancelled() and the step forms of
        // success() and failure() are false.
        const std::string status = env_->Job != nullptr ? env_->Job->Status : "";
        switch (kind_) {
        case Kind::Always: return true;
        case Kind::Cancelled: return status == "cancelled";
        case Kind::Success:
        case Kind::Failure: break;
        }
        const bool success = kind_ == Kind::Success;
        // In a step, success() needs the job status "success" and failure() needs "failure"; a
        // cancelled job makes both false.
        if (config_.Context == "step") return status == (success ? "success" : "failure");
        // Any other context name fails only success() and failure(); always() and cancelled()
        // answered already.
        if (config_.Context != "job") {
            return common::Fail(common::Errorf("context '{}' must be one of 'job' or 'step'", config_.Context));
        }
        // Without a workflow, success() is true and failure() is false.
        if (config_.Run == nullptr || !config_.Run->Workflow) return success;
        auto needs = needsTransitive(*config_.Run);
        auto hasStatus = [this](const std::string& id, JobStatus status) {
            auto result = config_.Results != nullptr ? config_.Results->Get(id) : std::nullopt;
            return result && result->Status == status;
        };
        if (success) {
            // all_of over no needs is true and any_of is false, so a job that needs nothing gets
            // success() true; a needed job with no result counts as neither success nor failure.
            return std::ranges::all_of(needs, [&](const std::string& id) { return hasStatus(id, JobStatus::Success); });
        }
        return std::ranges::any_of(needs, [&](const std::string& id) { return hasStatus(id, JobStatus::Failure); });
    }

private:
    Kind kind_;
    std::shared_ptr<const EvaluationEnvironment> env_;
    InterpreterConfig config_;
};

// hashFiles(patterns...): the arguments as texts go to the environment's
// implementation.
class ExternalFunction : public expr::Function {
public:
    explicit ExternalFunction(std::shared_ptr<const EvaluationEnvironment> env) : env_(std::move(env)) {}

    // Each argument is evaluated in order and turned into text, so a number argument reaches the
    // implementation as its string form; the first failing argument stops the call.
    common::Result<expr::Value> Evaluate(expr::Evaluator& evaluator, Args args) const override {
        std::vector<std::string> texts;
        for (const auto& arg : args) {
            auto value = evaluator.Evaluate(*arg);
            if (!value) return common::Fail(value.error());
            texts.push_back(value->ConvertToString());
        }
        auto result = env_->HashFiles(texts);
        if (!result) return common::Fail(result.error());
        return expr::ToRaw(*result);
    }

private:
    std::shared_ptr<const EvaluationEnvironment> env_;
};

}  // namespace

// The status functions are set after the built-ins and replace any of the same name; hashfiles is
// added only when the environment supplies an implementation.
expr::FunctionTable Interpreter::GetFunctions() const {
    auto functions = expr::BuiltinFunctions();
    if (env_->HashFiles) functions["hashfiles"] = std::make_shared<ExternalFunction>(env_);
    using Kind = StatusFunction::Kind;
    functions["always"] = std::make_shared<StatusFunction>(Kind::Always, env_, config_);
    functions["success"] = std::make_shared<StatusFunction>(Kind::Success, env_, config_);
    functions["failure"] = std::make_shared<StatusFunction>(Kind::Failure, env_, config_);
    functions["cancelled"] = std::make_shared<StatusFunction>(Kind::Cancelled, env_, config_);
    return functions;
}

}  // namespace quern::runner
