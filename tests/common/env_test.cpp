/*
 * Tests LookupEnv and LookupEnvBool against one real environment variable, which the fixture
 * unsets after each test so that no value reaches the next test.
 */
#include "common/env.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace common {
namespace {

constexpr const char* kName = "SKERROW_ENV_TEST_VARIABLE";

class EnvTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv(kName); }
};

// nullopt means unset; a variable set to the empty string comes back as an empty string, not as
// nullopt.
TEST_F(EnvTest, LookupEnvFindsEmptyValues) {
    EXPECT_EQ(LookupEnv(kName), std::nullopt);
    setenv(kName, "", 1);
    EXPECT_EQ(LookupEnv(kName), "");
    setenv(kName, "some value", 1);
    EXPECT_EQ(LookupEnv(kName), "some value");
}

// Only the listed spellings of 1/0, y/n, yes/no and true/false count. Empty, padded or other words
// give nullopt, as an unset variable does.
TEST_F(EnvTest, LookupEnvBool) {
    const struct {
        const char* value;
        std::optional<bool> want;
    } cases[] = {
        {"1", true},         {"true", true},          {"TRUE", true},       {"y", true},
        {"Y", true},         {"yes", true},           {"YES", true},        {"0", false},
        {"false", false},    {"False", false},        {"n", false},         {"N", false},
        {"no", false},       {"NO", false},           {"", std::nullopt},   {"maybe", std::nullopt},
        {"2", std::nullopt}, {" true", std::nullopt}, {"on", std::nullopt},
    };
    for (const auto& c : cases) {
        setenv(kName, c.value, 1);
        EXPECT_EQ(LookupEnvBool(kName), c.want) << '"' << c.value << '"';
    }
    unsetenv(kName);
    EXPECT_EQ(LookupEnvBool(kName), std::nullopt);
}

}  // namespace
}  // namespace common
