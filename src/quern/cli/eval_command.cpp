/*
 * Implements `quern eval`: the contexts come from a file or from input, the expression is
 * evaluated either by the plain evaluator with the built-in functions or, when a condition level
 * is set, by the runner's interpreter over a one-job workflow built from those contexts, and the
 * value or error is printed as one JSON line. Every failure goes through printError, which gives
 * status 1.
 */
#include <istream>
#include <iterator>
#include <ostream>

#include "common/fs.h"
#include "common/strings.h"
#include "exprsyntax/expression_rewrite.h"
#include "quern/cli/commands.h"
#include "quern/expr/evaluator.h"
#include "quern/expr/functions.h"
#include "quern/expr/json_value.h"
#include "quern/runner/expr/interpreter.h"

namespace quern::cli {

namespace {

using common::Fail;

// The file takes precedence over input; a terminal is never read, so the command does not wait for
// typing.
common::Result<expr::ObjectPtr> readContexts(const EvalOptions& options, std::istream& input, bool inputIsTerminal) {
    std::string text;
    if (!options.ContextsFile.empty()) {
        auto file = common::ReadFile(options.ContextsFile);
        if (!file) return Fail(common::Error::Wrap("failed to read contexts", file.error()));
        text = std::move(*file);
    } else if (!inputIsTerminal) {
        text.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    }
    // Empty or whitespace-only text gives an empty object rather than a parse error.
    if (common::TrimSpace(text).empty()) return std::make_shared<expr::CaseInsensitiveObject>(expr::Object{});
    auto contexts = expr::ParseJSONValue(text);
    if (!contexts) return Fail(common::Error::Wrap("failed to read contexts", contexts.error()));
    // A valid JSON value that is not an object, such as [1], is rejected.
    if (contexts->Kind() != expr::ValueKind::Object) return Fail("contexts must be a JSON object");
    return std::make_shared<expr::CaseInsensitiveObject>(contexts->AsObject().GetEnumerator());
}

int printError(std::ostream& output, const common::Error& error) {
    // The message is written as a JSON string so quotes and line ends stay escaped; if encoding
    // fails, "" is printed.
    auto message = expr::ToJSONText(expr::Value(error.Message()), {.Indent = 0});
    output << R"({"error":)" << message.value_or(R"("")") << "}\n";
    return 1;
}

// The contexts as the engine would see them for an if: condition: the
// status functions read job.status (step) or the results under needs (job).
common::Result<expr::Value> evaluateCondition(const EvalOptions& options, const expr::ObjectPtr& contexts) {
    auto environment = std::make_shared<runner::EvaluationEnvironment>();
    environment->CtxData = contexts->GetEnumerator();
    // Defaults to "success"; only a string job.status replaces it.
    model::JobContext job{"success"};
    const auto* status = contexts->Get("job");
    if (status != nullptr && status->Kind() == expr::ValueKind::Object) {
        const auto* text = status->AsObject().Get("status");
        if (text != nullptr && text->Kind() == expr::ValueKind::String) job.Status = text->AsString();
    }
    environment->Job = &job;
    // A workflow whose job "eval" needs the jobs of the needs context.
    auto workflow = std::make_shared<model::Workflow>();
    runner::JobResults results;
    auto& evaluated = workflow->Jobs["eval"];
    // The needs list is a YAML sequence of need ids, as a workflow would declare it.
    evaluated.RawNeeds.Kind = common::yaml::NodeKind::Sequence;
    if (const auto* needs = contexts->Get("needs"); needs != nullptr && needs->Kind() == expr::ValueKind::Object) {
        for (const auto& [id, need] : needs->AsObject().GetEnumerator()) {
            common::yaml::Node name;
            name.Kind = common::yaml::NodeKind::Scalar;
            name.Value = id;
            evaluated.RawNeeds.Children.push_back(name);
            const auto* result = need.Kind() == expr::ValueKind::Object ? need.AsObject().Get("result") : nullptr;
            // Each need also becomes an empty job so the workflow knows every id listed under
            // needs.
            workflow->Jobs[id];
            // Only a string result that ParseJobStatus accepts is recorded; e.g. needs
            // {"build":{"result":"failure"}} records build as failure, while a need without a
            // result stays unrecorded.
            if (result == nullptr || result->Kind() != expr::ValueKind::String) continue;
            if (auto parsed = runner::ParseJobStatus(result->AsString())) results.Set(id, *parsed);
        }
    }
    model::Run run{std::move(workflow), "eval"};
    runner::Interpreter interpreter(environment, runner::InterpreterConfig{&run, &results, "", options.Condition});
    // Embedded "${{ }}" is rewritten first, then evaluated with the default success() check.
    auto expression = exprsyntax::rewriteSubExpression(options.Expression, false);
    if (!expression) return Fail(expression.error());
    return interpreter.Evaluate(expression->Text, runner::DefaultStatusCheck::Success);
}

}  // namespace

int RunEval(const EvalOptions& options, std::istream& input, bool inputIsTerminal, std::ostream& output) {
    auto contexts = readContexts(options, input, inputIsTerminal);
    if (!contexts) return printError(output, contexts.error());
    common::Result<expr::Value> result;
    if (options.Condition.empty()) {
        // No status functions here; only the contexts as variables and the built-in functions.
        expr::Evaluator evaluator({.Variables = *contexts, .Functions = expr::BuiltinFunctions()});
        result = evaluator.EvaluateRaw(options.Expression);
    } else {
        result = evaluateCondition(options, *contexts);
    }
    if (!result) return printError(output, result.error());
    // Indent 0 keeps the output on one line; non-finite numbers are written as text since JSON has
    // no literal for them.
    auto value = expr::ToJSONText(*result, {.Indent = 0, .NonFiniteAsText = true});
    if (!value) return printError(output, value.error());
    output << R"({"kind":")" << expr::ValueKindName(result->Kind()) << R"(","value":)" << *value << "}\n";
    return 0;
}

}  // namespace quern::cli
