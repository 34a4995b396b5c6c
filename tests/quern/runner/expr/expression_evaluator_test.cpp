/*
 * Tests the interpreter-backed expression evaluator over a github context (ref refs/heads/main,
 * actor octo) and an env holding NAME=world, with every debug log line captured in a string.
 * Interpolate replaces each ${{ }} block in a text, EvalBool turns a condition into a boolean
 * under a default status check, evaluate's debug line hides add-mask values, and EvaluateYamlNode
 * expands expressions inside a parsed YAML tree. Cases check the returned value and, where it
 * matters, the captured log.
 */
#include "quern/runner/expr/expression_evaluator.h"

#include <gtest/gtest.h>

#include "common/log_text_formatter.h"
#include "common/yaml_emit.h"
#include "common/yaml_parse.h"
#include "quern/core/call_context.h"

namespace quern::runner {
namespace {

using common::Context;

// An evaluator over a github context and an env, with its error log kept.
class EvaluatorFixture : public ::testing::Test {
protected:
    // The environment holds raw pointers to github_ and env_. Members are destroyed in reverse
    // order of declaration, so both outlive the evaluator that reads them. The interpreter has no
    // run and no job results, and works in the 'step' context.
    EvaluatorFixture() {
        github_.Ref = "refs/heads/main";
        github_.Actor = "octo";
        env_ = {{"NAME", "world"}};
        auto environment = std::make_shared<EvaluationEnvironment>();
        environment->Github = &github_;
        environment->Env = &env_;
        evaluator_ = std::make_unique<InterpreterExpressionEvaluator>(
            std::make_shared<Interpreter>(environment, InterpreterConfig{nullptr, nullptr, "/work", "step"}));
        // Every line is appended to log_ at Debug level, so tests can search it for failure
        // messages and the evaluated-to line.
        auto logger = common::log::Logger::New([this](std::string_view line) { log_ += line; },
                                               common::log::Level::Debug,
                                               std::make_shared<common::log::TextFormatter>());
        ctx_ = core::WithLogger(Context::Background(), common::log::Entry(logger));
    }

    model::GithubContext github_;
    StringMap env_;
    std::unique_ptr<InterpreterExpressionEvaluator> evaluator_;
    std::string log_;
    // Replaced in the constructor by a context that carries the logger; evaluator calls log
    // through it.
    Context ctx_ = Context::Background();
};

// A lone }} is not an expression, and null interpolates as empty. A }} inside a quoted literal
// does not close the block. An undefined name or an unterminated string gives empty text, while an
// unclosed ${{ leaves the text unchanged.
TEST_F(EvaluatorFixture, Interpolate) {
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"no expression }} here", "no expression }} here"},
        {"${{ 1 }}", "1"},
        {"${{ true }}", "true"},
        {"a${{ null }}b", "ab"},
        {"Hello ${{ env.NAME }} from ${{ github.actor }}!", "Hello world from octo!"},
        {"{literal} ${{ 'x}}y' }}", "{literal} x}}y"},
        {"${{ undefined_name }}", ""},
        {"${{ 'abc }}", ""},
        {"${{ abc", "${{ abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluator_->Interpolate(ctx_, c.text), c.want) << c.text;
    // The logged text shows the block was rewritten to format('{0}', undefined_name) before
    // evaluation, and that the failure is logged rather than returned.
    EXPECT_NE(
        log_.find(
            "unable to interpolate expression 'format('{0}', undefined_name)': undefined variable undefined_name"),
        std::string::npos)
        << log_;
}

// Text around a ${{ }} block yields a non-empty string, which is true, so the first comparison is
// never evaluated. A bare text is itself the expression. Under Success, success() is false because
// the job status is unknown.
TEST_F(EvaluatorFixture, EvalBool) {
    const struct {
        std::string expression;
        DefaultStatusCheck check;
        bool want;
    } cases[] = {
        {"${{ github.ref }} == 'refs/heads/other'", DefaultStatusCheck::None, true},  // a non-empty text
        {"${{ github.ref == 'refs/heads/other' }}", DefaultStatusCheck::None, false},
        {"github.ref == 'refs/heads/main'", DefaultStatusCheck::None, true},
        {"success()", DefaultStatusCheck::Success, false},  // job status unknown: not success
        {"", DefaultStatusCheck::Always, false},
        {"always()", DefaultStatusCheck::Success, true},
    };
    for (const auto& c : cases) {
        auto result = EvalBool(ctx_, *evaluator_, c.expression, c.check);
        ASSERT_TRUE(result) << c.expression << ": " << result.error().Message();
        EXPECT_EQ(*result, c.want) << c.expression;
    }
    // An opening ${{ with no closing }} is an error, not false; a }} before it does not close it.
    auto unclosed = EvalBool(ctx_, *evaluator_, "}} ${{ abc", DefaultStatusCheck::None);
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error().Message(), "unclosed expression.");
}

TEST_F(EvaluatorFixture, DebugLineHidesAddMask) {
    (void)evaluator_->evaluate(ctx_, "'::add-mask::s3cret\nnext'", DefaultStatusCheck::None);
    // The secret must not appear after the evaluated-to marker. In the expected text, ) follows
    // *** directly, so nothing of the value after ::add-mask:: is printed, including the next
    // line.
    EXPECT_EQ(log_.find("s3cret", log_.find("evaluated to")), std::string::npos) << log_;
    EXPECT_NE(log_.find("::add-mask::***)"), std::string::npos) << log_;
}

// An insert key merges a mapping's entries into the parent mapping. An array from fromJson is
// spliced into its sequence, but a literal nested list is kept. A number stays a number, the text
// '1' is quoted, and mixed text becomes a string. Keys are evaluated too.
TEST_F(EvaluatorFixture, EvaluateYamlNode) {
    const struct {
        std::string yaml;
        std::string want;
    } cases[] = {
        {"plain: text\nlist: [a, b]\n", "plain: text\nlist: [a, b]\n"},
        {"a: 1\n${{ insert }}: ${{ fromJson('{\"b\":2,\"c\":3}') }}\n", "a: 1\nb: 2\nc: 3\n"},
        {"a: 1\n${{insert}}: {d: 4}\n", "a: 1\nd: 4\n"},
        {"- x\n- ${{ fromJson('[1,2]') }}\n- y\n", "- x\n- 1\n- 2\n- y\n"},
        {"- [already, list]\n- ${{ fromJson('[1]') }}\n", "- [already, list]\n- 1\n"},
        {"- - ${{ fromJson('[1,2]') }}\n", "- - 1\n  - 2\n"},
        {"n: ${{ 1 }}\ns: ${{ '1' }}\nt: v${{ 1 }}\nb: ${{ true }}\n", "n: 1\ns: \"1\"\nt: v1\nb: true\n"},
        {"${{ github.actor }}: ${{ github.ref }}\n", "octo: refs/heads/main\n"},
        {"k: ${{ fromJson('{\"x\":[1]}') }}\n", "k:\n  x:\n  - 1\n"},
    };
    for (const auto& c : cases) {
        auto node = common::yaml::ParseDocument(c.yaml);
        ASSERT_TRUE(node) << c.yaml;
        // original is kept so the check after evaluation can prove that evaluating the copy left
        // the parsed node untouched.
        const auto original = *node;
        auto evaluated = *node;
        // Children.front() is the document's root node, which EvaluateYamlNode rewrites in place.
        ASSERT_TRUE(evaluator_->EvaluateYamlNode(ctx_, evaluated.Children.front())) << c.yaml;
        auto text = common::yaml::Emit(evaluated);
        ASSERT_TRUE(text) << c.yaml;
        EXPECT_EQ(*text, c.want) << c.yaml;
        EXPECT_EQ(*node, original);  // the source is never changed in place
    }
    auto node = common::yaml::ParseDocument("${{ insert }}: [1]\n");
    ASSERT_TRUE(node);
    // An insert key whose value is a sequence, not a mapping, is an error.
    auto status = evaluator_->EvaluateYamlNode(ctx_, node->Children.front());
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().Message().find("expected MappingNode"), std::string::npos) << status.error().Message();
}

}  // namespace
}  // namespace quern::runner
