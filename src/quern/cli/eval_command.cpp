#include <istream>
#include <iterator>
#include <ostream>

#include "common/fs.h"
#include "common/strings.h"
#include "quern/cli/commands.h"
#include "quern/expr/evaluator.h"
#include "quern/expr/functions.h"
#include "quern/expr/json_value.h"

namespace quern::cli {

namespace {

using common::Fail;

common::Result<expr::ObjectPtr> readContexts(const EvalOptions& options, std::istream& input, bool inputIsTerminal) {
    std::string text;
    if (!options.ContextsFile.empty()) {
        auto file = common::ReadFile(options.ContextsFile);
        if (!file) return Fail(common::Error::Wrap("failed to read contexts", file.error()));
        text = std::move(*file);
    } else if (!inputIsTerminal) {
        text.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    }
    if (common::TrimSpace(text).empty()) return std::make_shared<expr::CaseInsensitiveObject>(expr::Object{});
    auto contexts = expr::ParseJSONValue(text);
    if (!contexts) return Fail(common::Error::Wrap("failed to read contexts", contexts.error()));
    if (contexts->Kind() != expr::ValueKind::Object) return Fail("contexts must be a JSON object");
    return std::make_shared<expr::CaseInsensitiveObject>(contexts->AsObject().GetEnumerator());
}

int printError(std::ostream& output, const common::Error& error) {
    auto message = expr::ToJSONText(expr::Value(error.Message()), {.Indent = 0});
    output << R"({"error":)" << message.value_or(R"("")") << "}\n";
    return 1;
}

}  // namespace

int RunEval(const EvalOptions& options, std::istream& input, bool inputIsTerminal, std::ostream& output) {
    auto contexts = readContexts(options, input, inputIsTerminal);
    if (!contexts) return printError(output, contexts.error());
    expr::Evaluator evaluator({.Variables = *contexts, .Functions = expr::BuiltinFunctions()});
    auto result = evaluator.EvaluateRaw(options.Expression);
    if (!result) return printError(output, result.error());
    auto value = expr::ToJSONText(*result, {.Indent = 0, .NonFiniteAsText = true});
    if (!value) return printError(output, value.error());
    output << R"({"kind":")" << expr::ValueKindName(result->Kind()) << R"(","value":)" << *value << "}\n";
    return 0;
}

}  // namespace quern::cli
