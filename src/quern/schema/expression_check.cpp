// The expression checks of schema validation: which contexts and functions
// an expression may use at a place of the document.
#include <memory>

#include <fmt/core.h>

#include "common/strings.h"
#include "quern/expr/parser.h"
#include "quern/schema/function_info.h"
#include "quern/schema/node.h"

namespace quern::schema {
namespace {

constexpr std::string_view kOpen = "${{";
constexpr std::string_view kClose = "}}";

// The functions every expression may call.
const std::vector<std::unique_ptr<FunctionInfo>>& builtinFunctions() {
    // The list is built once, on the first call, and never freed, so the returned reference stays
    // valid for the rest of the program.
    static const auto* functions = [] {
        auto* list = new std::vector<std::unique_ptr<FunctionInfo>>;
        list->push_back(std::make_unique<BasicFunctionInfo>("contains", 2, 2));
        list->push_back(std::make_unique<BasicFunctionInfo>("endsWith", 2, 2));
        list->push_back(std::make_unique<BasicFunctionInfo>("format", 1, 255));
        list->push_back(std::make_unique<BasicFunctionInfo>("join", 1, 2));
        list->push_back(std::make_unique<BasicFunctionInfo>("startsWith", 2, 2));
        list->push_back(std::make_unique<BasicFunctionInfo>("toJson", 1, 1));
        list->push_back(std::make_unique<BasicFunctionInfo>("fromJson", 1, 1));
        // The bounds of case, together with the odd rule, accept 3, 5, 7 and so on up to 255
        // arguments; 4 arguments fail only the odd check.
        list->push_back(std::make_unique<OddFunctionInfo>("case", 3, 255));
        return list;
    }();
    return *functions;
}

// The position of the "}}" that closes an expression whose text starts at
// from; braces inside single-quoted strings do not count.
size_t findClose(std::string_view text, size_t from) {
    bool inString = false;
    for (size_t i = from; i < text.size(); ++i) {
        // Each quote flips the string state, so a doubled quote inside a string flips it twice and
        // leaves it unchanged. In "format('}}', x) }}" the quoted braces are skipped. An
        // unbalanced quote means no close is found.
        if (text[i] == '\'') inString = !inString;
        else if (!inString && text.substr(i).starts_with(kClose)) return i;
    }
    return std::string_view::npos;
}

bool isLiteral(const expr::Node& node) {
    if (node.NodeType() != expr::Node::Type::Value) return false;
    auto kind = static_cast<const expr::ValueNode&>(node).Kind;
    return kind == expr::TokenKind::Number || kind == expr::TokenKind::String || kind == expr::TokenKind::Boolean ||
           kind == expr::TokenKind::Null;
}

}  // namespace

bool Node::checkExpression(const common::yaml::Node& node, ValidationErrorCollection& problems) const {
    // With RestrictEval set, the text is not examined at all and nothing is reported as found.
    if (RestrictEval) return false;
    std::string_view text = node.Value;
    bool found = false;
    for (size_t start = text.find(kOpen); start != std::string_view::npos; start = text.find(kOpen, start)) {
        found = true;
        size_t body = start + kOpen.size();
        size_t close = findClose(text, body);
        if (close == std::string_view::npos) {
            problems.AddError(ValidationKind::General, Position::Of(node),
                              "The expression is not closed. An unescaped ${{ sequence was found, but the closing }} "
                              "sequence was not found.");
            // Checking stops at the first unclosed expression, so any later text in the value goes
            // unchecked.
            break;
        }
        for (auto& message : checkSingleExpression(text.substr(body, close - body))) {
            problems.AddError(ValidationKind::General, Position::Of(node), std::move(message));
        }
        // The search resumes after the closing braces, so a "${{" that appears inside an
        // expression's body is never taken as the start of a new expression.
        start = close + kClose.size();
    }
    return found;
}

std::vector<std::string> Node::checkSingleExpression(std::string_view expression) const {
    auto tree = expr::Parse(expression);
    if (!tree) return {fmt::format("Invalid expression '{}': {}", common::TrimSpace(expression), tree.error())};
    // With no allowed contexts, only a bare literal passes: "${{ 'x' }}" is accepted and "${{
    // github.ref }}" is rejected. Since only the root node is tested, "${{ 1 + 2 }}" is rejected
    // too.
    if (Context.empty()) {
        if (isLiteral(**tree)) return {};
        return {"A template expression is not allowed in this context"};
    }
    std::vector<BasicFunctionInfo> contextFunctions;
    for (const auto& entry : Context) {
        // An entry holding '(' declares a function; one that fails to parse is dropped without a
        // message. Entries without '(' are the allowed named values.
        if (entry.find('(') == std::string::npos) continue;
        if (auto function = ParseFunctionEntry(entry)) contextFunctions.push_back(std::move(*function));
    }
    // Names match without regard to case, and a built-in shadows a context function of the same
    // name.
    auto findFunction = [&](std::string_view name) -> const FunctionInfo* {
        for (const auto& function : builtinFunctions()) {
            if (common::EqualFold(function->GetName(), name)) return function.get();
        }
        for (const auto& function : contextFunctions) {
            if (common::EqualFold(function.GetName(), name)) return &function;
        }
        return nullptr;
    };
    std::vector<std::string> problems;
    expr::VisitNode(**tree, [&](const expr::Node& visited) {
        if (visited.NodeType() == expr::Node::Type::Function) {
            const auto& call = static_cast<const expr::FunctionNode&>(visited);
            const FunctionInfo* function = findFunction(call.Name);
            if (function == nullptr) {
                problems.push_back(fmt::format("Unrecognized function: '{}'", call.Name));
                return;
            }
            // A call can get two messages, one for a failed bound and one from the odd rule of
            // case.
            for (auto& problem : function->Check(static_cast<std::int64_t>(call.Args.size()))) {
                problems.push_back(std::move(problem));
            }
        } else if (visited.NodeType() == expr::Node::Type::Value) {
            const auto& value = static_cast<const expr::ValueNode&>(visited);
            // Only named values are checked against Context; literals always pass here.
            if (value.Kind != expr::TokenKind::NamedValue) return;
            const std::string_view name = value.Name;
            for (const auto& entry : Context) {
                // Function entries such as "foo(1,2)" hold '(' and so never match a named value.
                if (common::EqualFold(entry, name)) return;
            }
            problems.push_back(fmt::format("Unrecognized named-value: '{}'", name));
        }
    });
    return problems;
}

}  // namespace quern::schema
