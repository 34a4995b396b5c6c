// The engine's front end to the expression evaluator: strips the "${{ }}"
// delimiters, adds the default status check, and evaluates against the
// contexts of a job or a step with the status functions and hashFiles().
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "quern/expr/evaluator.h"
#include "quern/expr/value.h"
#include "quern/runner/expr/evaluation_environment.h"

namespace quern::runner {

enum class DefaultStatusCheck { None = 0, Success = 1, Always = 2, Cancelled = 3, Failure = 4 };

// "", "success", "always", "cancelled", "failure".
std::string_view String(DefaultStatusCheck check);

// Evaluates against the environment's contexts as plain data, converted on
// the first evaluation and kept: a context that the environment references
// (and env when EnvCS changes) is converted again when it changed, for the
// steps only the steps that changed; the environment's own values (Runner,
// Secrets, Vars, Strategy, Matrix, Inputs, Needs, CtxData, HashFiles) are
// read once. Evaluations from several tasks take turns.
class Interpreter {
public:
    Interpreter(std::shared_ptr<const EvaluationEnvironment> env, InterpreterConfig config);
    ~Interpreter();

    // The value of the expression as plain data. With a check, an expression
    // that calls none of success(), always(), cancelled() and failure() is
    // evaluated as "<check>() && (<expression>)", and an empty one as
    // "success()". Errors: "failed to parse: <message>", the evaluator's.
    common::Result<expr::Value> Evaluate(std::string_view input, DefaultStatusCheck check) const;

    // The contexts as plain data, each present (empty when absent), with the
    // extra context data merged last; brought up to date first.
    expr::ObjectPtr GetVariables() const;
    // The built-in functions, the status functions and (when the
    // environment has it) hashFiles.
    expr::FunctionTable GetFunctions() const;

private:
    class Contexts;  // interpreter_variables.cpp

    // GetVariables with mutex_ held.
    expr::ObjectPtr updateVariables() const;

    std::shared_ptr<const EvaluationEnvironment> env_;
    InterpreterConfig config_;
    mutable std::mutex mutex_;  // guards contexts_ and evaluator_: one evaluation at a time
    std::unique_ptr<Contexts> contexts_;
    // Made on the first evaluation; its variables follow contexts_.
    mutable std::optional<expr::Evaluator> evaluator_;
};

// The environment and the configuration are referenced, not copied.
std::shared_ptr<Interpreter> NewInterpeter(std::shared_ptr<const EvaluationEnvironment> env, InterpreterConfig config);

// Truthiness of plain data: booleans as they are, numbers other than 0 and
// NaN, non-empty strings, every object and array.
bool IsTruthy(const expr::Value& value);

}  // namespace quern::runner
