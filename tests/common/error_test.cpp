/*
 * Tests how Error values chain. Wrap puts a message in front of another error and keeps that error
 * as its cause, and Join puts the messages on separate lines while Is still finds the kind of any
 * part.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// Wrapping twice joins three messages with ": ", and the innermost kind still shows through Is and
// Kind. Cause gives the next error down, not the innermost one.
TEST(ErrorTest, WrapKeepsTheCauseAndItsKind) {
    auto cause = Error("open settings.json: no such file or directory", ErrorKind::NotExist);
    auto wrapped = Error::Wrap("failed to configure runner", Error::Wrap("loading", cause));
    EXPECT_EQ(wrapped.Message(), "failed to configure runner: loading: open settings.json: no such file or directory");
    EXPECT_TRUE(wrapped.Is(ErrorKind::NotExist));
    EXPECT_EQ(wrapped.Kind(), ErrorKind::NotExist);
    EXPECT_FALSE(wrapped.Is(ErrorKind::Cancelled));
    ASSERT_NE(wrapped.Cause(), nullptr);
    EXPECT_EQ(wrapped.Cause()->Message(), "loading: open settings.json: no such file or directory");
    EXPECT_TRUE(wrapped.Contains("no such file"));
    EXPECT_EQ(fmt::format("Error: {}", Error("x")), "Error: x");
}

TEST(ErrorTest, JoinJoinsMessagesAndSeesEveryKind) {
    auto joined = Error::Join({Error("first"), Error::Cancelled(), Errorf("third {}", 3)});
    EXPECT_EQ(joined.Message(), "first\ncontext canceled\nthird 3");
    EXPECT_TRUE(joined.Is(ErrorKind::Cancelled));
    EXPECT_FALSE(joined.Is(ErrorKind::EndOfData));
}

}  // namespace
}  // namespace common
