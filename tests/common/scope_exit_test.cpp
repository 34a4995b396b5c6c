/*
 * Checks that ScopeExit runs its callable once when its scope ends, including when an exception
 * leaves it.
 */
#include "common/scope_exit.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ScopeExitTest, RunsOnceAtTheEndOfItsScopeInReverseOrder) {
    std::string ran;
    {
        ScopeExit first([&ran] { ran += "first "; });
        ScopeExit second([&ran] { ran += "second "; });
        EXPECT_EQ(ran, "");
    }
    // Objects are destroyed in reverse order of construction, so second runs before first.
    EXPECT_EQ(ran, "second first ");
}

TEST(ScopeExitTest, RunsWhileAnExceptionLeavesTheScope) {
    bool ran = false;
    try {
        ScopeExit mark([&ran] { ran = true; });
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
        // Checked inside the handler: the callable already ran during unwinding, before the catch
        // began.
        EXPECT_TRUE(ran);
    }
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace common
