/*
 * Tests two step helpers. evaluateStepTimeout turns a step's timeout-minutes text, expressions
 * included, into a context deadline, but only for a whole number. symlinkJoin resolves a link
 * target against the directory of the file that links, and refuses results outside every allowed
 * parent.
 */
#include "quern/runner/step/step_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quern/runner/job/run_context.h"

namespace quern::runner {
namespace {

using common::Context;

TEST(StepExecutorTest, TimeoutMinutesSetADeadlineOnlyForWholeNumbers) {
    RunContext rc;
    auto evaluator = rc.NewExpressionEvaluator(Context::Background());
    // "${{ 3 }}" is evaluated to 3 first; 1.5, empty text, words and units such as 2m leave the
    // context without a deadline.
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"2", 2},           {"${{ 3 }}", 3},        {"1.5", std::nullopt},
        {"", std::nullopt}, {"soon", std::nullopt}, {"2m", std::nullopt},
    };
    for (const auto& [text, minutes] : cases) {
        SCOPED_TRACE(text);
        model::Step step;
        step.TimeoutMinutes = text;
        auto before = std::chrono::steady_clock::now();
        auto [ctx, cancel] = evaluateStepTimeout(Context::Background(), *evaluator, step);
        auto deadline = ctx.Deadline();
        ASSERT_EQ(deadline.has_value(), minutes.has_value());
        if (minutes) {
            // Measured from a time taken before the call, the deadline must lie between the given
            // minutes and ten seconds more.
            auto left = *deadline - before;
            EXPECT_GE(left, std::chrono::minutes(*minutes));
            EXPECT_LT(left, std::chrono::minutes(*minutes) + std::chrono::seconds(10));
        }
        cancel();
        EXPECT_TRUE(ctx.Done());  // the cancel function releases it either way
    }
}

TEST(StepExecutorTest, SymlinksStayInsideTheAllowedParents) {
    struct Case {
        std::string file, link;
        std::vector<std::string> allowed;
        std::string expected;  // the joined path, or the error
    };
    // Relative links join onto the file's directory, and an absolute link is joined too, giving
    // /a/etc, not followed. Containment goes by path components, so /abc/y is outside /a. The
    // error lists the allowed parents joined by ", " and doubles a quote inside one, as in /it''s.
    const std::vector<Case> cases = {
        {"/a/b/x", "c/y", {"/a"}, "/a/b/c/y"},
        {"/a/b/x", "../y", {"/a/"}, "/a/y"},
        {"/a/b/x", "../../etc/passwd", {"/a"}, "symlink tries to access file '/etc/passwd' outside of '/a'"},
        {"/ab/x", "../abc/y", {"/a", "/it's"}, "symlink tries to access file '/abc/y' outside of '/a, /it''s'"},
        {"x", "../../y", {"."}, "../../y"},
        {"/a/x", "/etc", {"/"}, "/a/etc"},  // joined, not followed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " -> " + c.link);
        auto joined = symlinkJoin(c.file, c.link, c.allowed);
        EXPECT_EQ(joined ? *joined : joined.error().Message(), c.expected);
    }
}

}  // namespace
}  // namespace quern::runner
